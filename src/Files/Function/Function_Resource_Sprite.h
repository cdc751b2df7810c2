// What the sprite resource built-ins share with the sprite table: the dirty
// marking of instances whose sprite's frames changed.
#pragma once

// Marks the bounding box and the collision entry of every instance of the
// running room (active, then deactivated) whose sprite is the given one, so
// that both are computed again from the sprite's new frames.
void MarkInstancesAsDirty(int sprite);
