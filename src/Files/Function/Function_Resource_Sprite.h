// What the sprite resource built-ins share with the sprite table: the dirty
// marking of instances whose sprite's frames changed.
#pragma once

// Marks the bounding box and the collision entry of every instance of the
// running room (active, then deactivated) whose sprite is the given one, so
// that both are computed again from the sprite's new frames.
void MarkInstancesAsDirty(int sprite);

class TextureTableEntry;

// A texture prefetched onto the GPU (loading it first) or flushed from it;
// entries showing a placeholder are left alone. Prefetch reports the group
// of the texture through group (unchanged when it has none).
void Resource_PrefetchTexture(int textureId, int* group);
void Resource_FlushTexture(int textureId);
