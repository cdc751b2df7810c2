// Right-to-left text in the panels: a line of Hebrew or Arabic is drawn in
// the order it is read, with the Arabic letters in the forms that join them.
// A line is its own paragraph; no embeddings, isolates or overrides.
#pragma once

#include <cstdint>
#include <vector>

// Whether a line holding the character needs shaping or reordering: text
// without any such character is drawn in the order it is stored.
bool ZTPanelBidi_Affects(uint32_t c);

// Gives the Arabic letters of a line (in reading order) the presentation
// forms their neighbours join them with, lam and alef joined in one.
void ZTPanelBidi_Shape(std::vector<uint32_t>& line);
// The same, a form for each character of the line: the alef that joins a
// lam's ligature has 0.
std::vector<uint32_t> ZTPanelBidi_Forms(const std::vector<uint32_t>& line);

// Puts a line (in reading order) into the order it is drawn from left to
// right: runs of right-to-left characters reversed, numbers and
// left-to-right words inside them kept as they read, combining marks after
// their base, and paired brackets in right-to-left runs mirrored. Answers
// whether the line reads from right to left (its first strong character is
// Hebrew or Arabic).
bool ZTPanelBidi_Reorder(std::vector<uint32_t>& line);
