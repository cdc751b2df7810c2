// A two-bone skeleton made by code: "root" and "arm" (10 to the right of the
// root, turned 90 degrees, 40 long). Slots: "body" (a 20 x 20 square on the
// root), "hand" (a 10 x 10 square on the arm, additive, half-alpha red), "hitbox"
// (a bounding box along the arm), "mask" (an L-shaped clipping polygon on the
// root, ending at "hand") and "empty" (no attachment). Skins "default" and
// "big" (a 30 x 30 body). Events "step". Animations "wave" (arm turns 0 to
// 90 over 1 s, steps right by 10 at 0.5 s, the hand goes at 0.5 s and fades
// to black, events at 0.25 and 0.75 s), "ease" (the same turn on an ease-in
// curve) and "lift" (arm held at -90).
#pragma once

#include <string>

namespace skeleton_test {

inline const std::string kSkeletonJson = R"({
 "skeleton": {"spine": "3.8.99", "width": 40, "height": 60},
 "bones": [
  {"name": "root"},
  {"name": "arm", "parent": "root", "length": 40, "x": 10, "rotation": 90}
 ],
 "slots": [
  {"name": "body", "bone": "root", "attachment": "square"},
  {"name": "hand", "bone": "arm", "attachment": "square", "color": "ff000080", "blend": "additive"},
  {"name": "hitbox", "bone": "arm", "attachment": "box"},
  {"name": "mask", "bone": "root", "attachment": "clip"},
  {"name": "empty", "bone": "arm"}
 ],
 "skins": [
  {"name": "default", "attachments": {
   "body": {"square": {"width": 20, "height": 20}},
   "hand": {"square": {"width": 10, "height": 10, "x": 5}},
   "hitbox": {"box": {"type": "boundingbox", "vertexCount": 4, "vertices": [0, -5, 20, -5, 20, 5, 0, 5]}},
   "mask": {"clip": {"type": "clipping", "end": "hand", "vertexCount": 6,
                     "vertices": [0, 0, 20, 0, 20, 10, 10, 10, 10, 20, 0, 20]}}
  }},
  {"name": "big", "attachments": {
   "body": {"square": {"path": "square", "width": 30, "height": 30}}
  }}
 ],
 "events": {"step": {"int": 1, "string": "left"}},
 "animations": {
  "wave": {
   "bones": {"arm": {
    "rotate": [{"time": 0, "angle": 0}, {"time": 1, "angle": 90}],
    "translate": [{"time": 0, "x": 0, "y": 0, "curve": "stepped"}, {"time": 0.5, "x": 10, "y": 0}]
   }},
   "slots": {"hand": {
    "attachment": [{"time": 0.5, "name": null}],
    "color": [{"time": 0, "color": "ffffffff"}, {"time": 1, "color": "000000ff"}]
   }},
   "events": [{"time": 0.75, "name": "step", "int": 2}, {"time": 0.25, "name": "step"}]
  },
  "ease": {"bones": {"arm": {"rotate": [{"time": 0, "angle": 0, "curve": [0.5, 0, 1, 0.5]},
                                        {"time": 1, "angle": 90}]}}},
  "lift": {"bones": {"arm": {"rotate": [{"time": 0, "angle": -90}]}}}
 }
})";

// One page of 4 x 4 pixels holding the 2 x 2 region "square" at (2, 0).
inline std::string Atlas(const std::string& page = "page.png", int pageSize = 4)
{
    const std::string size = std::to_string(pageSize);
    return "\n" + page + "\nsize: " + size + "," + size +
           "\nformat: RGBA8888\nfilter: Linear,Linear\nrepeat: none\nsquare\n  rotate: false\n  xy: 2, 0\n"
           "  size: 2, 2\n  orig: 2, 2\n  offset: 0, 0\n  index: -1\n";
}

// Two pages in the compact form: "square" on the first, "other" on the second.
inline std::string TwoPageAtlas(const std::string& first = "one.png", const std::string& second = "two.png")
{
    return first + "\nsize:4,4\nfilter:Linear,Linear\nsquare\nbounds:2,0,2,2\n\n" + second +
           "\nsize:8,8\npma:true\nother\nbounds:0,0,8,8\nrotate:90\n";
}

}  // namespace skeleton_test
