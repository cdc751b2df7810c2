/*
 * Fills a GameDataWriter, and a DebugDataWriter when asked for, from a JSON description.
 * ReadDescription parses the text and hands the tree to ReadRoot, which wraps each JSON object in
 * an Obj and calls the reader for its kind, down to the innermost lists. A member left out keeps
 * the default of the target struct in most scalar reads, while an unknown member, a wrong type or
 * a number out of range throws GameDataError with the path to the spot. The data folder travels in
 * a thread-local pointer, set for the length of one call, because the readers that need it are
 * reached through callbacks.
 */
#include "gamedata/Description.h"

#include <json-c/json.h>

#include "gamedata/FontRaster.h"
#include "gamedata/ImageWriter.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <type_traits>

namespace gamedata {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  throw GameDataError(where + ": " + what);
}

// One JSON object being read: remembers the members taken, so that Done()
// can refuse the ones nobody asked for.
class Obj {
 public:
  // Borrows `o`, which must outlive this object; no reference is taken. A null pointer, which is
  // how json-c holds JSON null, is not an object either and fails here.
  Obj(json_object* o, std::string where) : m_o(o), m_where(std::move(where)) {
    if (!json_object_is_type(o, json_type_object)) Fail(m_where, "expected an object");
  }

  const std::string& Where() const { return m_where; }

  // JSON null reads as a null pointer, like an absent member; Present tells
  // them apart.
  json_object* Get(const char* key) {
    json_object* v = nullptr;
    Present(key, v);
    return v;
  }
  bool Present(const char* key, json_object*& v) {
    // The name is noted whether or not the member exists, so each optional member counts as known
    // once it has been looked up. A reader that skips the lookup on some path makes Done refuse
    // that member.
    m_used.insert(key);
    return json_object_object_get_ex(m_o, key, &v);
  }
  // True only for a member with a real value. Callers use it where merely touching the target, as
  // emplace or an assignment does, would already make an absent member count as given.
  bool Has(const char* key) {
    json_object* v = Get(key);
    return v && !json_object_is_type(v, json_type_null);
  }

  template <typename T>
  void Int(const char* key, T& out) {
    // Absent and null both leave `out` alone, so whatever the caller put there is the default. The
    // where-path is extended by the key, giving messages such as "header.gameId: expected an
    // integer".
    if (json_object* v = Get(key)) out = ToInt<T>(v, m_where + "." + key);
  }
  void Float(const char* key, float& out) {
    if (json_object* v = Get(key)) {
      // Whole numbers are accepted as well, because JSON text such as 12 parses as an integer and
      // not as a double.
      if (!json_object_is_type(v, json_type_double) && !json_object_is_type(v, json_type_int))
        Fail(m_where + "." + key, "expected a number");
      out = static_cast<float>(json_object_get_double(v));
    }
  }
  void Bool(const char* key, bool& out) {
    if (json_object* v = Get(key)) {
      if (!json_object_is_type(v, json_type_boolean)) Fail(m_where + "." + key, "expected true or false");
      out = json_object_get_boolean(v);
    }
  }
  void Str(const char* key, std::string& out) {
    if (json_object* v = Get(key)) out = ToStr(v, m_where + "." + key);
  }
  // Absent leaves the default; null clears it.
  void OptStr(const char* key, std::optional<std::string>& out) {
    json_object* v = nullptr;
    if (!Present(key, v)) return;
    if (!v) out.reset();
    else out = ToStr(v, m_where + "." + key);
  }

  // Call it last, after every member has been looked up. It turns a misspelt name, such as
  // "widht", into an error where the default would otherwise be used without a word.
  void Done() const {
    json_object_object_foreach(m_o, key, val) {
      (void)val;
      if (!m_used.count(key)) Fail(m_where, std::string("unknown member \"") + key + "\"");
    }
  }

  template <typename T>
  static T ToInt(json_object* v, const std::string& where) {
    if (!json_object_is_type(v, json_type_int)) Fail(where, "expected an integer");
    // uint64_t needs a branch of its own: its maximum cast to int64_t is -1, so the range test
    // below would refuse every value from 0 up. The sign is tested through the signed read first,
    // as the unsigned one cannot show a negative number.
    if constexpr (std::is_same_v<T, uint64_t>) {
      errno = 0;
      if (json_object_get_int64(v) < 0) Fail(where, "integer out of range");
      uint64_t x = json_object_get_uint64(v);
      if (errno != 0) Fail(where, "integer out of range");
      return x;
    } else {
      errno = 0;
      int64_t x = json_object_get_int64(v);
      // The test runs on the 64-bit value before narrowing, so 256 for a uint8_t is an error and
      // does not wrap to 0.
      if (errno != 0 || x < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
          x > static_cast<int64_t>(std::numeric_limits<T>::max()))
        Fail(where, "integer out of range");
      return static_cast<T>(x);
    }
  }
  static std::string ToStr(json_object* v, const std::string& where) {
    if (!json_object_is_type(v, json_type_string)) Fail(where, "expected a string");
    return std::string(json_object_get_string(v), json_object_get_string_len(v));
  }

 private:
  json_object* m_o;
  std::string m_where;
  std::set<std::string> m_used;
};

// Calls f(element, where) for each element of an array member.
template <typename F>
void Each(Obj& o, const char* key, F f) {
  // An absent or null member means no calls at all, the same as an empty array. Elements are
  // passed as they are, so a null element reaches `f` as a null pointer and `f` must deal with it.
  // The third element of "rooms" is reported as "description.rooms[2]".
  json_object* a = o.Get(key);
  if (!a) return;
  std::string where = o.Where() + "." + key;
  if (!json_object_is_type(a, json_type_array)) Fail(where, "expected an array");
  for (size_t i = 0; i < json_object_array_length(a); ++i)
    f(json_object_array_get_idx(a, i), where + "[" + std::to_string(i) + "]");
}

// Returns a new list, empty when the member is absent. Assigning the result therefore drops any
// default the target had; where that default must survive, callers test Has first.
template <typename T>
std::vector<T> IntList(Obj& o, const char* key) {
  std::vector<T> out;
  Each(o, key, [&](json_object* v, const std::string& w) { out.push_back(Obj::ToInt<T>(v, w)); });
  return out;
}

std::vector<std::string> StrList(Obj& o, const char* key) {
  std::vector<std::string> out;
  Each(o, key, [&](json_object* v, const std::string& w) { out.push_back(Obj::ToStr(v, w)); });
  return out;
}

std::vector<uint8_t> Hex(const std::string& s, const std::string& where) {
  std::vector<uint8_t> out;
  std::string digits;
  // White space goes before the digits are paired, so it may stand anywhere, even inside a pair:
  // "0A f f" gives the bytes 10 and 255. An empty text gives no bytes.
  for (char ch : s)
    if (!std::isspace(static_cast<unsigned char>(ch))) digits += ch;
  if (digits.size() % 2) Fail(where, "odd number of hex digits");
  for (size_t i = 0; i < digits.size(); i += 2) {
    // No return is needed after the last test because Fail never returns.
    auto nibble = [&](char ch) -> int {
      if (ch >= '0' && ch <= '9') return ch - '0';
      if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
      if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
      Fail(where, "not a hex digit");
    };
    out.push_back(static_cast<uint8_t>(nibble(digits[i]) * 16 + nibble(digits[i + 1])));
  }
  return out;
}

// A file named by the description: relative, and inside the data folder.
std::vector<uint8_t> ReadDataFile(const fs::path& dataDir, const std::string& name,
                                  const std::string& where) {
  // The name is checked part by part, so "a..b" is accepted while "sub/../x" is refused even
  // though it would end up inside the folder. The checks come before the folder is joined on,
  // since joining an absolute path would replace the folder.
  fs::path rel(name);
  if (name.empty() || rel.is_absolute()) Fail(where, "file must be a relative path");
  for (const auto& part : rel)
    if (part == "..") Fail(where, "file must not leave the data folder");
  fs::path path = dataDir / rel;
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(where, "cannot read " + path.string());
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// "hex" or "file" (and "words" where allowed); absent gives no bytes.
// The data folder of the description being read.
thread_local const fs::path* t_dataDir = nullptr;

// Takes the bytes of an object from one of its members. "words" is looked up only where allowed;
// elsewhere nobody asks for it and the caller's Done reports it as unknown. "file" needs t_dataDir
// to be set, which ReadDescription does before any reader runs.
std::vector<uint8_t> Bytes(Obj& o, bool allowWords = false) {
  std::vector<uint8_t> out;
  int given = 0;
  if (o.Has("hex")) {
    ++given;
    out = Hex(Obj::ToStr(o.Get("hex"), o.Where() + ".hex"), o.Where() + ".hex");
  }
  if (o.Has("file")) {
    ++given;
    out = ReadDataFile(*t_dataDir, Obj::ToStr(o.Get("file"), o.Where() + ".file"), o.Where() + ".file");
  }
  if (allowWords && o.Has("words")) {
    // Words are laid down low byte first whatever the machine's own order: 258 becomes 2, 1, 0, 0.
    ++given;
    for (uint32_t w : IntList<uint32_t>(o, "words"))
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
  }
  // Counts the members given and not the bytes found, so an empty "hex" beside a "file" is refused
  // too.
  if (given > 1) Fail(o.Where(), "give the bytes one way only");
  return out;
}

template <size_t N>
void ByteArray(Obj& o, const char* key, std::array<uint8_t, N>& out) {
  // Absent or null keeps the array's default; a given text must fill the array exactly, as a short
  // one is not padded.
  if (!o.Has(key)) return;
  std::vector<uint8_t> b = Hex(Obj::ToStr(o.Get(key), o.Where() + "." + key), o.Where() + "." + key);
  if (b.size() != N) Fail(o.Where() + "." + key, "expected " + std::to_string(N) + " bytes");
  std::copy(b.begin(), b.end(), out.begin());
}

// Reads an index list whose entries may be null.
template <typename T, typename F>
void Slots(Obj& o, const char* key, std::vector<std::optional<T>>& out, F read) {
  // A null entry becomes an empty slot instead of being skipped, because other parts of the data
  // refer to entries by position: in [a, null, b], b must stay at index 2. Each real entry starts
  // from a freshly built T, so members it leaves out take the defaults of T and nothing carries
  // over from the entry before.
  Each(o, key, [&](json_object* v, const std::string& w) {
    if (!v || json_object_is_type(v, json_type_null)) {
      out.emplace_back();
      return;
    }
    Obj e(v, w);
    T item;
    read(e, item);
    e.Done();
    out.emplace_back(std::move(item));
  });
}

// Like Slots, for lists without gaps: a null element fails in the Obj constructor. `read` only has
// to take the members, as Done is called here after it. New items are appended to what `out`
// already holds; ReplaceList is the variant that clears first.
template <typename T, typename F>
void List(Obj& o, const char* key, std::vector<T>& out, F read) {
  Each(o, key, [&](json_object* v, const std::string& w) {
    Obj e(v, w);
    T item;
    read(e, item);
    e.Done();
    out.push_back(std::move(item));
  });
}

void ReadHeader(Obj& o, Header& h) {
  o.Str("tag", h.tag);
  o.Int("debugBuild", h.debugBuild);
  o.Int("version", h.version);
  o.OptStr("configName", h.configName);
  // emplace makes the optional count as set, so it may run only once a value is known to be there.
  // Int then writes through the reference that emplace returns.
  if (o.Has("maxInstanceId")) o.Int("maxInstanceId", h.maxInstanceId.emplace());
  if (o.Has("maxTileId")) o.Int("maxTileId", h.maxTileId.emplace());
  o.Int("gameId", h.gameId);
  ByteArray(o, "guid", h.guid);
  o.Str("projectName", h.projectName);
  o.Int("majorVersion", h.majorVersion);
  o.Int("windowWidth", h.windowWidth);
  o.Int("windowHeight", h.windowHeight);
  o.Int("windowFlags", h.windowFlags);
  o.Int("digestCrc", h.digestCrc);
  ByteArray(o, "digest", h.digest);
  o.Int("writeTime", h.writeTime);
  o.OptStr("displayName", h.displayName);
  o.Int("functionClassifications", h.functionClassifications);
  o.Int("steamAppId", h.steamAppId);
  o.Int("debuggerPort", h.debuggerPort);
  // Guarded because an unguarded IntList would replace the default order with an empty list.
  if (o.Has("roomOrder")) h.roomOrder = IntList<int32_t>(o, "roomOrder");
  o.Float("gameSpeed", h.gameSpeed);
}

void ReadOptions(Obj& o, Options& p) {
  o.Bool("oldLayout", p.oldLayout);
  o.Int("versionWord", p.versionWord);
  o.Int("flags", p.flags);
  o.Int("scale", p.scale);
  o.Int("windowColour", p.windowColour);
  o.Int("syncVertex", p.syncVertex);
  o.Int("priority", p.priority);
  o.Bool("loadAlpha", p.loadAlpha);
  // A nested object that is read in place needs its own Obj and its own Done, or unknown members
  // inside it would pass unnoticed. The same pattern returns for each nested object below.
  if (json_object* img = o.Get("loadImage")) {
    Obj b(img, o.Where() + ".loadImage");
    p.loadImage = Bytes(b);
    b.Done();
  }
  // Pairs are appended in the order given and repeated names are kept. A missing name or value
  // stays an empty string.
  Each(o, "constants", [&](json_object* v, const std::string& w) {
    Obj c(v, w);
    std::pair<std::string, std::string> kv;
    c.Str("name", kv.first);
    c.Str("value", kv.second);
    c.Done();
    p.constants.push_back(std::move(kv));
  });
}

void ReadExtension(Obj& o, ExtensionPackage& p) {
  o.Str("folder", p.folder);
  o.Str("name", p.name);
  o.Str("className", p.className);
  // Files and options may have null slots, whereas the functions inside a file may not, because
  // they go through List.
  Slots(o, "files", p.files, [](Obj& f, ExtensionFile& file) {
    f.Str("fileName", file.fileName);
    f.Str("finalFunction", file.finalFunction);
    f.Str("initFunction", file.initFunction);
    f.Int("kind", file.kind);
    List(f, "functions", file.functions, [](Obj& g, ExtensionFunction& fn) {
      g.Str("name", fn.name);
      g.Int("id", fn.id);
      g.Int("kind", fn.kind);
      g.Int("resultType", fn.resultType);
      g.Str("externalName", fn.externalName);
      fn.argTypes = IntList<int32_t>(g, "argTypes");
    });
  });
  Slots(o, "options", p.options, [](Obj& g, ExtensionOption& opt) {
    g.Str("name", opt.name);
    g.Str("value", opt.value);
    g.Int("kind", opt.kind);
  });
}

// Shared by variables and functions: each reference names a code entry and a place in it. Nothing
// is checked against the code list here, and order and duplicates are kept as given.
std::vector<CodeRef> Refs(Obj& o) {
  std::vector<CodeRef> out;
  Each(o, "refs", [&](json_object* v, const std::string& w) {
    Obj r(v, w);
    CodeRef ref;
    r.Int("code", ref.code);
    r.Int("at", ref.at);
    r.Done();
    out.push_back(ref);
  });
  return out;
}

void ReadObject(Obj& o, Object& b) {
  o.Str("name", b.name);
  o.Int("sprite", b.sprite);
  o.Bool("visible", b.visible);
  o.Bool("managed", b.managed);
  o.Bool("solid", b.solid);
  o.Int("depth", b.depth);
  o.Bool("persistent", b.persistent);
  o.Int("parent", b.parent);
  o.Int("mask", b.mask);
  o.Bool("usesPhysics", b.usesPhysics);
  o.Bool("sensor", b.sensor);
  o.Int("shape", b.shape);
  o.Float("density", b.density);
  o.Float("restitution", b.restitution);
  o.Int("group", b.group);
  o.Float("linearDamping", b.linearDamping);
  o.Float("angularDamping", b.angularDamping);
  o.Float("friction", b.friction);
  o.Bool("awake", b.awake);
  o.Bool("kinematic", b.kinematic);
  Each(o, "points", [&](json_object* v, const std::string& w) {
    Obj p(v, w);
    // The braces set both coordinates to zero, so a point that gives only "x" has y = 0.
    std::pair<float, float> xy{};
    p.Float("x", xy.first);
    p.Float("y", xy.second);
    p.Done();
    b.points.push_back(xy);
  });
  // Events form one flat list, each carrying its type and subtype; no grouping by type happens at
  // this stage.
  List(o, "events", b.events, [](Obj& e, Event& ev) {
    e.Int("type", ev.type);
    e.Int("sub", ev.sub);
    e.Int("code", ev.code);
  });
}

// Used for the tiles of a room and for those of a layer, so a member added here is accepted in
// both places.
void ReadTile(Obj& t, RoomTile& tile) {
  t.Int("x", tile.x);
  t.Int("y", tile.y);
  t.Int("background", tile.background);
  t.Int("left", tile.left);
  t.Int("top", tile.top);
  t.Int("width", tile.width);
  t.Int("height", tile.height);
  t.Int("depth", tile.depth);
  t.Int("id", tile.id);
  t.Float("scaleX", tile.scaleX);
  t.Float("scaleY", tile.scaleY);
  t.Int("colour", tile.colour);
}

void ReadLayer(Obj& o, Layer& l) {
  o.Str("name", l.name);
  o.Int("id", l.id);
  // Read through a plain integer because Int takes its range from numeric_limits, which gives 0
  // for both ends on an enum type and would refuse every layer type. Starting from the current
  // value keeps the default when "type" is absent.
  int32_t type = static_cast<int32_t>(l.type);
  o.Int("type", type);
  // The range is tested before the cast, so the enum never holds a number outside 1 to 6.
  if (type < 1 || type > 6) Fail(o.Where() + ".type", "layer type is 1 to 6");
  l.type = static_cast<LayerType>(type);
  o.Int("depth", l.depth);
  o.Float("x", l.x);
  o.Float("y", l.y);
  o.Float("hspeed", l.hspeed);
  o.Float("vspeed", l.vspeed);
  o.Bool("visible", l.visible);
  o.Bool("effectEnabled", l.effectEnabled);
  o.OptStr("effectType", l.effectType);
  List(o, "params", l.params, [](Obj& p, LayerEffectParam& param) {
    p.Int("type", param.type);
    p.Str("name", param.name);
    p.OptStr("value", param.value);
  });
  // Written into the layer's own background member, so an absent "background" leaves that member
  // at its defaults.
  if (json_object* bg = o.Get("background")) {
    Obj b(bg, o.Where() + ".background");
    LayerBackground& g = l.background;
    b.Bool("visible", g.visible);
    b.Bool("foreground", g.foreground);
    b.Int("sprite", g.sprite);
    b.Bool("htiled", g.htiled);
    b.Bool("vtiled", g.vtiled);
    b.Bool("stretch", g.stretch);
    b.Int("colour", g.colour);
    b.Float("imageIndex", g.imageIndex);
    b.Float("imageSpeed", g.imageSpeed);
    b.Int("speedType", g.speedType);
    b.Done();
  }
  // From here on the contents are read whatever the layer type is; the type neither demands nor
  // forbids any of these members.
  l.instances = IntList<int32_t>(o, "instances");
  List(o, "tiles", l.tiles, ReadTile);
  List(o, "sprites", l.sprites, [](Obj& s, LayerSprite& sp) {
    s.Str("name", sp.name);
    s.Int("sprite", sp.sprite);
    s.Int("x", sp.x);
    s.Int("y", sp.y);
    s.Float("scaleX", sp.scaleX);
    s.Float("scaleY", sp.scaleY);
    s.Int("colour", sp.colour);
    s.Float("imageSpeed", sp.imageSpeed);
    s.Int("speedType", sp.speedType);
    s.Float("imageIndex", sp.imageIndex);
    s.Float("angle", sp.angle);
  });
  List(o, "sequences", l.sequences, [](Obj& s, LayerSequence& sq) {
    s.Str("name", sq.name);
    s.Int("sequence", sq.sequence);
    s.Int("x", sq.x);
    s.Int("y", sq.y);
    s.Float("scaleX", sq.scaleX);
    s.Float("scaleY", sq.scaleY);
    s.Int("colour", sq.colour);
    s.Float("speedScale", sq.speedScale);
    s.Int("speedType", sq.speedType);
    s.Float("headPosition", sq.headPosition);
    s.Float("angle", sq.angle);
  });
  o.Int("tileSet", l.tileSet);
  o.Int("tilemapWidth", l.tilemapWidth);
  o.Int("tilemapHeight", l.tilemapHeight);
  l.cells = IntList<uint32_t>(o, "cells");
}

// A list member that, when given, replaces the defaults (eight slots).
template <typename T, typename F>
void ReplaceList(Obj& o, const char* key, std::vector<T>& out, F read) {
  // Absent or null keeps the default slots. Any array replaces them all, so "views" with one entry
  // leaves one view and [] leaves none. Without the clear, List would append the given entries
  // after the defaults.
  if (!o.Has(key)) return;
  out.clear();
  List(o, key, out, read);
}

void ReadRoom(Obj& o, Room& r) {
  o.Str("name", r.name);
  o.OptStr("caption", r.caption);
  o.Int("width", r.width);
  o.Int("height", r.height);
  o.Int("speed", r.speed);
  o.Bool("persistent", r.persistent);
  o.Int("colour", r.colour);
  o.Bool("showColour", r.showColour);
  o.Int("creationCode", r.creationCode);
  o.Int("flags", r.flags);
  ReplaceList(o, "backgrounds", r.backgrounds, [](Obj& b, RoomBackground& g) {
    b.Bool("visible", g.visible);
    b.Bool("foreground", g.foreground);
    b.Int("index", g.index);
    b.Int("x", g.x);
    b.Int("y", g.y);
    b.Bool("tileH", g.tileH);
    b.Bool("tileV", g.tileV);
    b.Int("speedH", g.speedH);
    b.Int("speedV", g.speedV);
    b.Bool("stretch", g.stretch);
  });
  ReplaceList(o, "views", r.views, [](Obj& v, RoomView& w) {
    v.Bool("visible", w.visible);
    v.Int("viewX", w.viewX);
    v.Int("viewY", w.viewY);
    v.Int("viewW", w.viewW);
    v.Int("viewH", w.viewH);
    v.Int("portX", w.portX);
    v.Int("portY", w.portY);
    v.Int("portW", w.portW);
    v.Int("portH", w.portH);
    v.Int("borderH", w.borderH);
    v.Int("borderV", w.borderV);
    v.Int("speedH", w.speedH);
    v.Int("speedV", w.speedV);
    v.Int("object", w.object);
  });
  // Instances stay in the order given. Their ids are taken from the description as they stand;
  // none is assigned or compared with another here.
  List(o, "instances", r.instances, [](Obj& i, RoomInstance& n) {
    i.Int("x", n.x);
    i.Int("y", n.y);
    i.Int("object", n.object);
    i.Int("id", n.id);
    i.Int("creationCode", n.creationCode);
    i.Float("scaleX", n.scaleX);
    i.Float("scaleY", n.scaleY);
    i.Float("imageSpeed", n.imageSpeed);
    i.Int("imageIndex", n.imageIndex);
    i.Int("colour", n.colour);
    i.Float("angle", n.angle);
    i.Int("preCreateCode", n.preCreateCode);
  });
  List(o, "tiles", r.tiles, ReadTile);
  o.Bool("physics", r.physics);
  o.Float("gravityX", r.gravityX);
  o.Float("gravityY", r.gravityY);
  o.Float("pixelsToMetres", r.pixelsToMetres);
  // Layers go through ReadLayer, while the tiles above belong to the room itself.
  List(o, "layers", r.layers, ReadLayer);
  r.sequences = IntList<int32_t>(o, "sequences");
}

// Serves the top-level curves, those owned by a track and those embedded in a key. It does not
// call Done: List, Slots or the caller that made the Obj does that.
void ReadCurve(Obj& o, AnimCurve& c) {
  o.OptStr("name", c.name);
  List(o, "channels", c.channels, [](Obj& e, CurveChannel& ch) {
    e.OptStr("name", ch.name);
    e.Int("curveType", ch.curveType);
    e.Int("iterations", ch.iterations);
    List(e, "points", ch.points, [](Obj& p, CurvePoint& pt) {
      p.Float("x", pt.x);
      p.Float("value", pt.value);
      p.Float("bezierInX", pt.bezierInX);
      p.Float("bezierInY", pt.bezierInY);
      p.Float("bezierOutX", pt.bezierOutX);
      p.Float("bezierOutY", pt.bezierOutY);
    });
  });
}

// The frame around a key is the same for all three kinds of keyframe, and only the objects in
// "channels" differ, so their reader comes in as `readKey`. The parameter `key` is the name of the
// list member, not the "key" number inside a keyframe.
template <typename Key, typename F>
void ReadKeyframes(Obj& o, const char* key, std::vector<SequenceKeyframe<Key>>& out, F readKey) {
  List(o, key, out, [&](Obj& e, SequenceKeyframe<Key>& k) {
    e.Float("key", k.key);
    e.Float("length", k.length);
    e.Bool("stretch", k.stretch);
    e.Bool("disabled", k.disabled);
    List(e, "channels", k.channels, readKey);
  });
}

void ReadTrack(Obj& o, SequenceTrack& t) {
  o.Str("type", t.type);
  o.OptStr("name", t.name);
  o.Int("builtinName", t.builtinName);
  o.Int("traits", t.traits);
  o.Bool("creationTrack", t.creationTrack);
  List(o, "tags", t.tags, [](Obj& e, TrackTag& tag) {
    e.Int("kind", tag.kind);
    e.Int("linkedTrack", tag.linkedTrack);
  });
  List(o, "owned", t.owned, [](Obj& e, OwnedResource& r) {
    e.OptStr("typeName", r.typeName);
    // A resource without a "curve" still takes its place in the list, with the curve at its
    // defaults.
    if (json_object* c = e.Get("curve")) {
      Obj curve(c, e.Where() + ".curve");
      ReadCurve(curve, r.curve);
      curve.Done();
    }
  });
  // Tracks nest by calling this function again for each sub-track. The recursion ends with the
  // JSON itself, whose nesting depth the tokener limits while parsing.
  List(o, "subTracks", t.subTracks, ReadTrack);
  o.Int("interpolation", t.interpolation);
  // A track key has members for many kinds of track. All of them are accepted whatever the track's
  // type says, and those left out keep their defaults.
  ReadKeyframes(o, "keyframes", t.keyframes, [](Obj& e, TrackKey& k) {
    e.Int("channel", k.channel);
    e.Int("index", k.index);
    e.Int("word", k.word);
    e.Float("value", k.value);
    e.OptStr("text", k.text);
    e.Int("emitter", k.emitter);
    e.Int("playbackMode", k.playbackMode);
    e.Int("wrap", k.wrap);
    e.Int("alignment", k.alignment);
    e.Int("font", k.font);
    e.Int("curve", k.curve);
    if (json_object* c = e.Get("embeddedCurve")) {
      Obj curve(c, e.Where() + ".embeddedCurve");
      // The optional is set only when a curve is given, which keeps a key without one apart from a
      // key whose curve is empty.
      ReadCurve(curve, k.embeddedCurve.emplace());
      curve.Done();
    }
  });
}

// Used for the top-level sequences and for the sequence inside a sprite, so both accept the same
// members.
void ReadSequence(Obj& o, Sequence& s) {
  o.OptStr("name", s.name);
  o.Int("playbackType", s.playbackType);
  o.Float("playbackSpeed", s.playbackSpeed);
  o.Int("playbackSpeedType", s.playbackSpeedType);
  o.Float("length", s.length);
  o.Int("xorigin", s.xorigin);
  o.Int("yorigin", s.yorigin);
  o.Float("volume", s.volume);
  ReadKeyframes(o, "messages", s.messages, [](Obj& e, MessageKey& k) {
    e.Int("channel", k.channel);
    Each(e, "messages", [&](json_object* v, const std::string& w) {
      // A null message adds a default entry, so the messages after it keep their positions.
      if (!v || json_object_is_type(v, json_type_null)) k.messages.emplace_back();
      else k.messages.emplace_back(Obj::ToStr(v, w));
    });
  });
  List(o, "tracks", s.tracks, ReadTrack);
  List(o, "events", s.events, [](Obj& e, SequenceEventFunction& f) {
    e.Int("event", f.event);
    e.OptStr("function", f.function);
  });
  ReadKeyframes(o, "moments", s.moments, [](Obj& e, MomentKey& k) {
    e.Int("channel", k.channel);
    e.Int("count", k.count);
    e.OptStr("function", k.function);
  });
}

// Reads the top-level members in turn into the writer. Most of the order is free, but
// "rasterisedFonts" must follow "textures", "texturePages" and "fonts", because its entries are
// added behind the ones already there, and Done must come last.
void ReadRoot(json_object* root, GameDataWriter& w,
              std::optional<DebugDataWriter>& debug) {
  Obj o(root, "description");
  if (json_object* h = o.Get("header")) {
    Obj e(h, "header");
    ReadHeader(e, w.header);
    e.Done();
  }
  if (json_object* p = o.Get("options")) {
    Obj e(p, "options");
    ReadOptions(e, w.options);
    e.Done();
  }
  w.languageStrings = StrList(o, "languageStrings");
  List(o, "languages", w.languages, [](Obj& e, Language& l) {
    e.Str("name", l.name);
    e.Str("region", l.region);
    l.texts = StrList(e, "texts");
  });
  Slots(o, "extensions", w.extensions, ReadExtension);
  Slots(o, "scripts", w.scripts, [](Obj& e, Script& s) {
    e.Str("name", s.name);
    e.Int("code", s.code);
    e.Bool("constructor", s.constructor);
  });
  List(o, "code", w.code, [](Obj& e, CodeEntry& c) {
    e.Str("name", c.name);
    // Code is the one place where bytes may also be given as 32-bit words.
    c.bytecode = Bytes(e, true);
    e.Int("locals", c.locals);
    e.Int("args", c.args);
    e.Int("flags", c.flags);
    e.Int("shareWith", c.shareWith);
    e.Int("start", c.start);
  });
  if (json_object* vc = o.Get("variableCounts")) {
    Obj e(vc, "variableCounts");
    // Each count is set on its own, so a description may fix one of them and leave the others
    // unset.
    if (e.Has("globals")) e.Int("globals", w.variableCounts.globals.emplace());
    if (e.Has("instances")) e.Int("instances", w.variableCounts.instances.emplace());
    if (e.Has("maxLocals")) e.Int("maxLocals", w.variableCounts.maxLocals.emplace());
    e.Done();
  }
  List(o, "variables", w.variables, [](Obj& e, Variable& v) {
    e.Str("name", v.name);
    e.Int("kind", v.kind);
    e.Int("id", v.id);
    v.refs = Refs(e);
  });
  List(o, "functions", w.functions, [](Obj& e, Function& f) {
    e.Str("name", f.name);
    f.refs = Refs(e);
  });
  List(o, "localNames", w.localNames, [](Obj& e, LocalNames& l) {
    e.Str("function", l.function);
    l.names = StrList(e, "names");
  });
  w.globalScripts = IntList<int32_t>(o, "globalScripts");
  w.gameEndScripts = IntList<int32_t>(o, "gameEndScripts");
  w.features = StrList(o, "features");
  // Slots is used for the kinds of entry that may have gaps; the lists read with List take no
  // null.
  Slots(o, "objects", w.objects, ReadObject);
  Slots(o, "timelines", w.timelines, [](Obj& e, Timeline& t) {
    e.Str("name", t.name);
    List(e, "moments", t.moments, [](Obj& m, Moment& mo) {
      m.Int("step", mo.step);
      m.Int("code", mo.code);
    });
  });
  Slots(o, "rooms", w.rooms, ReadRoom);
  Slots(o, "paths", w.paths, [](Obj& e, Path& p) {
    e.Str("name", p.name);
    e.Int("kind", p.kind);
    e.Bool("closed", p.closed);
    e.Int("precision", p.precision);
    List(e, "points", p.points, [](Obj& q, PathPoint& point) {
      q.Float("x", point.x);
      q.Float("y", point.y);
      q.Float("speed", point.speed);
    });
  });
  List(o, "texturePages", w.texturePages, [](Obj& e, TexturePageEntry& p) {
    e.Int("srcX", p.srcX);
    e.Int("srcY", p.srcY);
    e.Int("srcWidth", p.srcWidth);
    e.Int("srcHeight", p.srcHeight);
    e.Int("dstX", p.dstX);
    e.Int("dstY", p.dstY);
    e.Int("dstWidth", p.dstWidth);
    e.Int("dstHeight", p.dstHeight);
    e.Int("fullWidth", p.fullWidth);
    e.Int("fullHeight", p.fullHeight);
    e.Int("texture", p.texture);
  });
  List(o, "textures", w.textures, [](Obj& e, Texture& t) {
    e.Int("flags", t.flags);
    e.Int("mipCount", t.mipCount);
    e.Int("width", t.width);
    e.Int("height", t.height);
    e.Int("groupPage", t.groupPage);
    t.data = Bytes(e);
    // "rgba": the page's pixels in hex, stored as a PNG of width x height.
    if (e.Has("rgba")) {
      // "rgba" is a further way to give the data, checked here because Bytes does not know it. A
      // texture with bytes from "hex" or "file" may not have it as well.
      if (!t.data.empty()) Fail(e.Where(), "give the bytes one way only");
      const std::vector<uint8_t> rgba = Hex(Obj::ToStr(e.Get("rgba"), e.Where() + ".rgba"), e.Where() + ".rgba");
      // Width and height must have been read by now, as they are above. The product is widened to
      // 64 bits before multiplying, so 65536 x 65536 does not shrink to zero. A page of 2 x 1
      // needs 8 bytes, which is 16 hex digits.
      if (t.width == 0 || t.height == 0 || uint64_t(t.width) * t.height * 4 != rgba.size())
        Fail(e.Where() + ".rgba", "expected width x height x 4 bytes");
      t.data = EncodePng(t.width, t.height, rgba);
    }
  });
  Slots(o, "fonts", w.fonts, [](Obj& e, Font& f) {
    e.Str("name", f.name);
    e.OptStr("faceName", f.faceName);
    e.Float("size", f.size);
    e.Bool("bold", f.bold);
    e.Bool("italic", f.italic);
    e.Int("first", f.first);
    e.Int("charset", f.charset);
    e.Int("antialias", f.antialias);
    e.Int("last", f.last);
    e.Int("pageEntry", f.pageEntry);
    e.Float("scaleX", f.scaleX);
    e.Float("scaleY", f.scaleY);
    e.Int("ascenderOffset", f.ascenderOffset);
    e.Int("ascender", f.ascender);
    List(e, "glyphs", f.glyphs, [](Obj& g, FontGlyph& glyph) {
      g.Int("char", glyph.ch);
      g.Int("x", glyph.x);
      g.Int("y", glyph.y);
      g.Int("w", glyph.w);
      g.Int("h", glyph.h);
      g.Int("shift", glyph.shift);
      g.Int("offset", glyph.offset);
      Each(g, "kerning", [&](json_object* v, const std::string& where) {
        // The type test comes first, so the length is never asked of something that is not an
        // array; a null element fails here too.
        if (!json_object_is_type(v, json_type_array) || json_object_array_length(v) != 2)
          Fail(where, "expected [other character, amount]");
        glyph.kerning.emplace_back(Obj::ToInt<int16_t>(json_object_array_get_idx(v, 0), where),
                                   Obj::ToInt<int16_t>(json_object_array_get_idx(v, 1), where));
      });
    });
  });
  Slots(o, "animCurves", w.animCurves, ReadCurve);
  Slots(o, "sequences", w.sequences, ReadSequence);
  o.Int("textureGroupVersion", w.textureGroupVersion);
  List(o, "textureGroups", w.textureGroups, [](Obj& e, TextureGroup& g) {
    e.Str("name", g.name);
    e.OptStr("folder", g.folder);
    e.OptStr("extension", g.extension);
    e.Int("loadType", g.loadType);
    g.textures = IntList<int32_t>(e, "textures");
    g.sprites = IntList<int32_t>(e, "sprites");
    g.spines = IntList<int32_t>(e, "spines");
    g.fonts = IntList<int32_t>(e, "fonts");
    g.tilesets = IntList<int32_t>(e, "tilesets");
  });
  o.Int("embeddedImageVersion", w.embeddedImageVersion);
  List(o, "embeddedImages", w.embeddedImages, [](Obj& e, EmbeddedImage& i) {
    e.Str("name", i.name);
    e.Int("pageEntry", i.pageEntry);
  });
  Slots(o, "sprites", w.sprites, [](Obj& e, Sprite& s) {
    e.Str("name", s.name);
    e.Int("width", s.width);
    e.Int("height", s.height);
    e.Int("bboxLeft", s.bboxLeft);
    e.Int("bboxTop", s.bboxTop);
    e.Int("bboxRight", s.bboxRight);
    e.Int("bboxBottom", s.bboxBottom);
    e.Bool("transparent", s.transparent);
    e.Bool("smooth", s.smooth);
    e.Bool("preload", s.preload);
    e.Int("bboxMode", s.bboxMode);
    e.Int("collisionKind", s.collisionKind);
    e.Int("xorigin", s.xorigin);
    e.Int("yorigin", s.yorigin);
    e.Int("version", s.version);
    e.Int("kind", s.kind);
    e.Float("playbackSpeed", s.playbackSpeed);
    e.Int("playbackSpeedType", s.playbackSpeedType);
    e.Bool("zeroFrameCount", s.zeroFrameCount);
    s.frames = IntList<int32_t>(e, "frames");
    // Each mask is a hex text of its own, stored in the order given and at whatever length it has.
    Each(e, "masks", [&](json_object* v, const std::string& where) {
      s.masks.push_back(Hex(Obj::ToStr(v, where), where));
    });
    if (json_object* q = e.Get("sequence")) {
      Obj sq(q, e.Where() + ".sequence");
      // Setting the optional is what marks the sprite as having a sequence of its own, even if the
      // object given is empty.
      ReadSequence(sq, s.sequence.emplace());
      sq.Done();
    }
    if (json_object* n = e.Get("nineSlice")) {
      Obj ns(n, e.Where() + ".nineSlice");
      SpriteNineSlice& nine = s.nineSlice.emplace();
      ns.Int("left", nine.left);
      ns.Int("top", nine.top);
      ns.Int("right", nine.right);
      ns.Int("bottom", nine.bottom);
      ns.Bool("enabled", nine.enabled);
      const std::vector<int32_t> modes = IntList<int32_t>(ns, "tileModes");
      // The array has a fixed size, so the count must be tested before the copy. Fewer modes than
      // that are allowed and leave the remaining ones at their defaults.
      if (modes.size() > nine.tileModes.size()) Fail(ns.Where() + ".tileModes", "at most five tile modes");
      std::copy(modes.begin(), modes.end(), nine.tileModes.begin());
      ns.Done();
    }
    if (e.Has("body")) s.body = Hex(Obj::ToStr(e.Get("body"), e.Where() + ".body"), e.Where() + ".body");
    // A skeleton sub-record written from its plain texts and pages.
    if (json_object* k = e.Get("skeleton")) {
      Obj sk(k, e.Where() + ".skeleton");
      SkeletonRecord record;
      sk.Int("subVersion", record.subVersion);
      sk.Str("json", record.json);
      sk.Str("atlas", record.atlas);
      Each(sk, "pages", [&](json_object* v, const std::string& where) {
        Obj p(v, where);
        // The reference stays valid for the whole callback, since no other page is added until the
        // next call.
        SkeletonPage& page = record.pages.emplace_back();
        p.Int("width", page.width);
        p.Int("height", page.height);
        page.bytes = Bytes(p);
        p.Done();
      });
      sk.Done();
      // Assigned after "body", so the record built from the skeleton is the one that remains when
      // both are given.
      s.body = SkeletonBody(record);
    }
  });
  Slots(o, "backgrounds", w.backgrounds, [](Obj& e, Background& b) {
    e.Str("name", b.name);
    e.Bool("transparent", b.transparent);
    e.Bool("smooth", b.smooth);
    e.Bool("preload", b.preload);
    e.Int("pageEntry", b.pageEntry);
    e.Int("tileSetVersion", b.tileSetVersion);
    e.Int("tileWidth", b.tileWidth);
    e.Int("tileHeight", b.tileHeight);
    e.Int("outputBorderX", b.outputBorderX);
    e.Int("outputBorderY", b.outputBorderY);
    e.Int("tileColumns", b.tileColumns);
    e.Int("framesPerTile", b.framesPerTile);
    e.Int("tileCount", b.tileCount);
    e.Int("frameTime", b.frameTime);
    b.tileIds = IntList<int32_t>(e, "tileIds");
  });
  Slots(o, "shaders", w.shaders, [](Obj& e, Shader& s) {
    e.Str("name", s.name);
    e.Int("type", s.type);
    e.Int("version", s.version);
    // Counts the elements seen, null ones included. A null therefore skips a slot and leaves it at
    // its default: ["a", null, "b"] fills slots 0 and 2.
    size_t source = 0;
    Each(e, "sources", [&](json_object* v, const std::string& where) {
      // Tested before the write, so an element beyond the last slot fails and never indexes past
      // the array.
      if (source == s.sources.size()) Fail(where, "at most eight sources");
      if (v && !json_object_is_type(v, json_type_null)) s.sources[source] = Obj::ToStr(v, where);
      ++source;
    });
    Each(e, "attributes", [&](json_object* v, const std::string& where) {
      // The list grows by one for null as well, so an attribute's position is kept even when it
      // has no name.
      s.attributes.push_back(v && !json_object_is_type(v, json_type_null) ? std::optional(Obj::ToStr(v, where))
                                                                         : std::nullopt);
    });
    // Blocks and the extra pieces below fill fixed slots from the front. Unlike sources they
    // accept no null, because ToStr refuses it; an empty text stands for a slot without bytes.
    size_t block = 0;
    Each(e, "blocks", [&](json_object* v, const std::string& where) {
      if (block == s.blocks.size()) Fail(where, "at most four blocks");
      s.blocks[block++] = Hex(Obj::ToStr(v, where), where);
    });
    size_t extra = 0;
    Each(e, "extra", [&](json_object* v, const std::string& where) {
      if (extra == s.extra.size()) Fail(where, "at most two further pieces");
      s.extra[extra++] = Hex(Obj::ToStr(v, where), where);
    });
  });
  // A definition's JSON is given as text, or as the JSON value itself.
  Slots(o, "effects", w.effects, [](Obj& e, EffectDefinition& d) {
    e.OptStr("name", d.name);
    if (json_object* v = e.Get("json")) {
      // A string is taken as the finished JSON text, while an object, array, number or boolean is
      // written out again without added spaces. Null leaves the definition's JSON at its default.
      if (json_object_is_type(v, json_type_string)) d.json = json_object_get_string(v);
      else if (!json_object_is_type(v, json_type_null)) d.json = json_object_to_json_string_ext(v, JSON_C_TO_STRING_PLAIN);
    }
  });
  Slots(o, "sounds", w.sounds, [](Obj& e, Sound& s) {
    e.Str("name", s.name);
    e.Int("kind", s.kind);
    e.OptStr("fileName", s.fileName);
    e.Float("volume", s.volume);
    e.Int("group", s.group);
    e.Int("audioIndex", s.audioIndex);
  });
  // The guard keeps the writer's default groups when the member is absent; an empty array still
  // replaces them with none.
  if (o.Has("audioGroups")) w.audioGroups = StrList(o, "audioGroups");
  if (o.Has("tagsVersion")) {
    int32_t version = 1;
    // Has was true, so this read replaces the 1 set above. When the member is absent the writer's
    // own value is not touched.
    o.Int("tagsVersion", version);
    w.tagsVersion = static_cast<uint32_t>(version);
  }
  w.tagTexts = StrList(o, "tagTexts");
  List(o, "assetTags", w.assetTags, [](Obj& e, AssetTags& a) {
    e.Int("kind", a.kind);
    e.Int("index", a.index);
    a.tags = StrList(e, "tags");
  });
  Each(o, "audio", [&](json_object* v, const std::string& where) {
    // A null keeps its place, so the entries after it are still found by their own index.
    if (!v || json_object_is_type(v, json_type_null)) {
      w.audio.emplace_back();
      return;
    }
    Obj e(v, where);
    w.audio.emplace_back(Bytes(e));
    e.Done();
  });
  // Fonts rasterised from a font file (a path of its own, absolute or in the
  // data folder), each with its own page and texture, after the fonts above.
  Each(o, "rasterisedFonts", [&](json_object* v, const std::string& where) {
    Obj e(v, where);
    std::string name, file;
    // These are the defaults for members left out: size 12 and the characters from 32 to 127.
    float size = 12.0f;
    uint32_t first = 32, last = 127;
    bool bold = false, italic = false;
    e.Str("name", name);
    e.Str("file", file);
    e.Float("size", size);
    e.Int("first", first);
    e.Int("last", last);
    e.Bool("bold", bold);
    e.Bool("italic", italic);
    // Done runs before the font is made, so an unknown member is reported before the writer gains
    // a font, page and texture.
    e.Done();
    // ReadDataFile would refuse an absolute path, so the path is put together here: an absolute
    // one is used as it is, and a relative one is looked up in the data folder.
    const fs::path path = fs::path(file).is_absolute() || !t_dataDir ? fs::path(file) : *t_dataDir / file;
    AddRasterisedFont(w, name, path.string(), size, first, last, bold, italic);
  });
  Each(o, "chunks", [&](json_object* v, const std::string& where) {
    Obj e(v, where);
    std::string tag;
    bool pad = true;
    e.Str("tag", tag);
    e.Bool("padToFour", pad);
    std::vector<uint8_t> data = Bytes(e);
    e.Done();
    // The length is counted in bytes. Emitted tags have no length of their own, so one of another
    // size would shift everything behind it.
    if (tag.size() != 4) Fail(where + ".tag", "a chunk tag has four letters");
    w.AddRawChunk(tag, std::move(data), pad);
  });
  if (json_object* d = o.Get("debug")) {
    Obj e(d, "debug");
    // Setting the optional tells the caller that debug data is wanted; without a "debug" object it
    // stays as it was passed in.
    debug.emplace();
    List(e, "code", debug->code, [](Obj& c, DebugCode& dc) {
      c.OptStr("source", dc.source);
      Each(c, "pairs", [&](json_object* v, const std::string& where) {
        std::vector<uint32_t> pair;
        // Exactly two numbers are required, so the fixed loop and the two indexes below stay in
        // range. Pairs are stored in the order given, so the description must list them by
        // ascending bytecode offset.
        if (!json_object_is_type(v, json_type_array) || json_object_array_length(v) != 2)
          Fail(where, "expected [bytecode offset, source index]");
        for (size_t i = 0; i < 2; ++i)
          pair.push_back(Obj::ToInt<uint32_t>(json_object_array_get_idx(v, i), where));
        dc.pairs.emplace_back(pair[0], pair[1]);
      });
    });
    debug->instanceNames = StrList(e, "instanceNames");
    e.Done();
  }
  // Reached only after every known top-level name has been looked up. A new member must be read
  // above this line, or it is refused as unknown.
  o.Done();
}

}  // namespace

// The writer is filled while reading and is not rolled back, so after an exception it may hold
// part of the description and should be dropped. `dataDir` is kept by address, but only until this
// call returns.
void ReadDescription(std::string_view json, const std::filesystem::path& dataDir,
                     GameDataWriter& writer, std::optional<DebugDataWriter>& debug) {
  json_tokener* tok = json_tokener_new();
  if (!tok) throw GameDataError("out of memory");
  json_object* root = json_tokener_parse_ex(tok, json.data(), static_cast<int>(json.size()));
  json_tokener_error err = json_tokener_get_error(tok);
  // Success alone is not enough, because the tokener stops after the first complete value.
  // Comparing the end position with the size refuses text such as {} x. Both must be read from the
  // tokener before it is freed.
  bool whole = err == json_tokener_success && json_tokener_get_parse_end(tok) == json.size();
  json_tokener_free(tok);
  if (!root || !whole) {
    // A value followed by more text has still produced a tree, which has to be released before
    // throwing, as the guard below does not exist yet.
    if (root) json_object_put(root);
    throw GameDataError(std::string("description: not valid JSON (") +
                        (err == json_tokener_success ? "text after the end"
                                                     : json_tokener_error_desc(err)) +
                        ")");
  }
  // Releases the tree and puts the old folder pointer back on every way out, including an
  // exception from any reader. Restoring the saved pointer, and not null, keeps an outer call on
  // the same thread working.
  struct Scope {
    json_object* root;
    const fs::path* saved;
    ~Scope() {
      t_dataDir = saved;
      json_object_put(root);
    }
  } scope{root, t_dataDir};
  // Must come after the guard has saved the old pointer and before ReadRoot, whose readers use it
  // to find files.
  t_dataDir = &dataDir;
  ReadRoot(root, writer, debug);
}

}  // namespace gamedata
