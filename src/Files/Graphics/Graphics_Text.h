// Text state, measuring and drawing: the current font and alignment, line
// layout and the drawing of text in the current font.
#pragma once

#include <cstdint>

// A font id that names no font selects -1, the default font.
void GR_Text_Set_Font(int font);
int GR_Text_Get_Font();
// 1 and 2 are kept; any other value becomes 0.
void GR_Text_Set_HAlign(int align);
int GR_Text_Get_HAlign();
void GR_Text_Set_VAlign(int align);
int GR_Text_Get_VAlign();
// sep is the line separation and width the break width; -1 means the default for either.
int GR_Text_Width(const char* text, int sep, int width);
int GR_Text_Height(const char* text, int sep, int width);
void GR_Text_Draw(float x, float y, const char* text, int sep, int width);
void GR_Text_Draw_Transformed(float x, float y, const char* text, int sep, int width, float xscale, float yscale,
                              float angle);
void GR_Text_Draw_Color(float x, float y, const char* text, int sep, int width, uint32_t c1, uint32_t c2, uint32_t c3,
                        uint32_t c4, float alpha);
void GR_Text_Draw_Transformed_Color(float x, float y, const char* text, int sep, int width, float xscale,
                                    float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                                    float alpha);
