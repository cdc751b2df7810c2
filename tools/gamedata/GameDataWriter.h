// Writer of the game data file: plain structs describing a game, assembled
// into the chunked image the runner loads.
//
// Layout rules every chunk follows:
//   - all integers little-endian; the file is "FORM", the length of the rest,
//     then chunks {tag, data length, data}, each starting on a 4-byte boundary
//     (chunk data is padded with zeros and the padding counts in the length);
//   - a string reference is the file offset of NUL-terminated text; every
//     string lives in "STRG" as {u32 length, text, NUL} padded to 4, and the
//     table's offsets point at the length word; equal texts are stored once;
//   - lists are a count, then that many file offsets of records; an empty
//     slot (std::nullopt) is offset 0.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gamedata/ChunkWriter.h"
#include "gamedata/VectorWriter.h"

namespace gamedata {

// Versions above this use the header-prefixed variable and function chunks and
// the code records with relative bytecode offsets.
inline constexpr uint8_t kNewCodeFormatAbove = 14;
inline constexpr uint8_t kDefaultVersion = 17;

struct Header {
  std::string tag = "GEN8";
  uint8_t debugBuild = 0;
  uint8_t version = kDefaultVersion;
  std::optional<std::string> configName = std::string("Default");
  // nullopt: the highest instance id / tile id found in the rooms.
  std::optional<uint32_t> maxInstanceId;
  std::optional<uint32_t> maxTileId;
  int32_t gameId = 0;
  std::array<uint8_t, 16> guid{};
  std::string projectName = "Game";
  // Above 1 the runner uses layers, cameras and the game timer.
  uint32_t majorVersion = 2;
  uint32_t windowWidth = 800;
  uint32_t windowHeight = 480;
  uint32_t windowFlags = 2;
  uint32_t digestCrc = 0;
  std::array<uint8_t, 16> digest{};
  int64_t writeTime = 0;
  std::optional<std::string> displayName;
  uint64_t functionClassifications = 0;
  uint32_t steamAppId = 0;
  uint32_t debuggerPort = 6502;
  // nullopt: every present room in index order.
  std::optional<std::vector<int32_t>> roomOrder;
  float gameSpeed = 60.0f;
};

// Flag bits of the new options layout.
enum OptionFlag : uint64_t {
  kOptFullScreen = 1ull << 0,
  kOptInterpolate = 1ull << 1,
  kOptNewAudio = 1ull << 2,
  kOptNoBorder = 1ull << 3,
  kOptShowCursor = 1ull << 4,
  kOptSizeable = 1ull << 5,
  kOptStayOnTop = 1ull << 6,
  kOptNoButtons = 1ull << 8,
  kOptScreenKey = 1ull << 9,
  kOptHelpKey = 1ull << 10,
  kOptQuitKey = 1ull << 11,
  kOptSaveKey = 1ull << 12,
  kOptScreenshotKey = 1ull << 13,
  kOptCloseEsc = 1ull << 14,
  kOptFreeze = 1ull << 15,
  kOptShowProgress = 1ull << 16,
  kOptLoadTransparent = 1ull << 17,
  kOptScaleProgress = 1ull << 18,
  kOptWriteErrors = 1ull << 20,
  kOptAbortErrors = 1ull << 21,
  kOptVariableErrors = 1ull << 22,
  kOptCreationEventOrder = 1ull << 23,
  kOptFrontTouch = 1ull << 24,
  kOptRearTouch = 1ull << 25,
  kOptCollisionCompatibility = 1ull << 27,
  kOptDisableSandbox = 1ull << 28,
  kOptCopyOnWrite = 1ull << 29,
};

inline constexpr uint64_t kDefaultOptionFlags =
    kOptShowCursor | kOptScreenKey | kOptHelpKey | kOptQuitKey | kOptSaveKey |
    kOptScreenshotKey | kOptCloseEsc | kOptShowProgress | kOptScaleProgress | kOptCopyOnWrite;

struct Options {
  bool oldLayout = false;  // one word per option instead of the flag set
  int32_t versionWord = 2;  // new layout only; the runner takes only 2
  uint64_t flags = kDefaultOptionFlags;
  int32_t scale = 100;
  uint32_t windowColour = 0xFFFFFF;
  int32_t syncVertex = 0;
  int32_t priority = 0;
  bool loadAlpha = true;
  std::vector<uint8_t> loadImage;  // stored in the chunk; empty: offset 0
  std::vector<std::pair<std::string, std::string>> constants;
};

struct Language {
  std::string name;
  std::string region;
  std::vector<std::string> texts;  // one per language string id
};

struct ExtensionFunction {
  std::string name;
  int32_t id = 0;
  int32_t kind = 1;
  int32_t resultType = 2;  // 1 string, 2 real
  std::string externalName;
  std::vector<int32_t> argTypes;
};

struct ExtensionFile {
  std::string fileName;
  std::string finalFunction;
  std::string initFunction;
  int32_t kind = 1;
  std::vector<ExtensionFunction> functions;
};

struct ExtensionOption {
  std::string name;
  std::string value;
  int32_t kind = 2;  // 0 boolean, 1 real, 2 string
};

struct ExtensionPackage {
  std::string folder;
  std::string name;
  std::string className;
  std::vector<std::optional<ExtensionFile>> files;
  std::vector<std::optional<ExtensionOption>> options;
};

struct Script {
  std::string name;
  int32_t code = -1;
  bool constructor = false;  // bit 31 of the code index word
};

// A code entry. In compiled games the bytecode is empty and only the name
// matters. A sub-function shares the bytecode of another entry (shareWith) and
// starts at `start` inside it.
struct CodeEntry {
  std::string name;
  std::vector<uint8_t> bytecode;
  uint16_t locals = 0;
  uint16_t args = 0;   // 13 bits
  uint8_t flags = 0;   // 3 bits, stored above the argument count
  int32_t shareWith = -1;
  uint32_t start = 0;
};

// A place in the bytecode that names a variable or a function: the byte offset
// of the instruction word inside code entry `code` (of the entry whose
// bytecode it shares, for sub-functions, counted from that bytecode's start).
struct CodeRef {
  uint32_t code = 0;
  uint32_t at = 0;
};

struct Variable {
  std::string name;
  int32_t kind = -1;
  int32_t id = 0;
  std::vector<CodeRef> refs;
};

struct Function {
  std::string name;
  std::vector<CodeRef> refs;
};

struct LocalNames {
  std::string function;
  std::vector<std::string> names;  // slot = position
};

// nullopt members are counted from the variables: globals are the entries of
// kind -5, instances the rest, most locals the longest local-name list.
struct VariableCounts {
  std::optional<int32_t> globals;
  std::optional<int32_t> instances;
  std::optional<int32_t> maxLocals;
};

struct Event {
  int32_t type = 0;  // 0..14
  int32_t sub = 0;
  int32_t code = -1;
};

struct Object {
  std::string name;
  int32_t sprite = -1;
  bool visible = true;
  bool managed = false;
  bool solid = false;
  int32_t depth = 0;
  bool persistent = false;
  int32_t parent = -1;
  int32_t mask = -1;
  bool usesPhysics = false;
  bool sensor = false;
  int32_t shape = 1;
  float density = 0.5f;
  float restitution = 0.1f;
  int32_t group = 0;
  float linearDamping = 0.1f;
  float angularDamping = 0.1f;
  float friction = 0.2f;
  bool awake = true;
  bool kinematic = false;
  std::vector<std::pair<float, float>> points;
  std::vector<Event> events;
};

struct Moment {
  int32_t step = 0;
  int32_t code = -1;
};

struct Timeline {
  std::string name;
  std::vector<Moment> moments;
};

// A path's control point: room pixels and the speed factor in percent.
struct PathPoint {
  float x = 0;
  float y = 0;
  float speed = 100;
};

struct Path {
  std::string name;
  int32_t kind = 0;  // 0 straight, 1 smooth
  bool closed = false;
  int32_t precision = 4;
  std::vector<PathPoint> points;
};

struct RoomBackground {
  bool visible = false;
  bool foreground = false;
  int32_t index = -1;
  int32_t x = 0, y = 0;
  bool tileH = true, tileV = true;
  int32_t speedH = 0, speedV = 0;
  bool stretch = false;
};

struct RoomView {
  bool visible = false;
  int32_t viewX = 0, viewY = 0, viewW = 640, viewH = 480;
  int32_t portX = 0, portY = 0, portW = 640, portH = 480;
  int32_t borderH = 32, borderV = 32;
  int32_t speedH = -1, speedV = -1;
  int32_t object = -1;
};

struct RoomInstance {
  int32_t x = 0, y = 0;
  int32_t object = 0;
  int32_t id = 0;
  int32_t creationCode = -1;
  float scaleX = 1.0f, scaleY = 1.0f;
  float imageSpeed = 1.0f;
  int32_t imageIndex = 0;
  uint32_t colour = 0xFFFFFFFF;  // blend in the low 24 bits, alpha on top
  float angle = 0.0f;
  int32_t preCreateCode = -1;
};

// Also the legacy tile record of an assets layer (same twelve words).
struct RoomTile {
  int32_t x = 0, y = 0;
  int32_t background = -1;
  int32_t left = 0, top = 0, width = 0, height = 0;
  int32_t depth = 0;
  int32_t id = 0;
  float scaleX = 1.0f, scaleY = 1.0f;
  uint32_t colour = 0xFFFFFFFF;
};

enum class LayerType : int32_t {
  kBackground = 1,
  kInstances = 2,
  kAssets = 3,
  kTilemap = 4,
  kPath = 5,
  kEffect = 6,
};

struct LayerEffectParam {
  int32_t type = 0;  // 0 float, 1 colour, 2 text
  std::string name;
  std::optional<std::string> value;
};

struct LayerBackground {
  bool visible = true;
  bool foreground = false;
  int32_t sprite = -1;
  bool htiled = false, vtiled = false, stretch = false;
  uint32_t colour = 0xFFFFFFFF;
  float imageIndex = 0.0f;
  float imageSpeed = 1.0f;
  int32_t speedType = 0;
};

struct LayerSprite {
  std::string name;
  int32_t sprite = -1;
  int32_t x = 0, y = 0;
  float scaleX = 1.0f, scaleY = 1.0f;
  uint32_t colour = 0xFFFFFFFF;
  float imageSpeed = 1.0f;
  int32_t speedType = 0;
  float imageIndex = 0.0f;
  float angle = 0.0f;
};

struct LayerSequence {
  std::string name;
  int32_t sequence = -1;
  int32_t x = 0, y = 0;
  float scaleX = 1.0f, scaleY = 1.0f;
  uint32_t colour = 0xFFFFFFFF;
  float speedScale = 1.0f;
  int32_t speedType = 0;
  float headPosition = 0.0f;
  float angle = 0.0f;
};

struct Layer {
  std::string name;
  int32_t id = 0;
  LayerType type = LayerType::kInstances;
  int32_t depth = 0;
  float x = 0, y = 0, hspeed = 0, vspeed = 0;
  bool visible = true;
  bool effectEnabled = false;
  std::optional<std::string> effectType;
  std::vector<LayerEffectParam> params;
  LayerBackground background;           // kBackground
  std::vector<int32_t> instances;       // kInstances: instance ids
  std::vector<RoomTile> tiles;          // kAssets
  std::vector<LayerSprite> sprites;     // kAssets
  std::vector<LayerSequence> sequences; // kAssets
  int32_t tileSet = -1;                 // kTilemap
  uint32_t tilemapWidth = 0, tilemapHeight = 0;
  std::vector<uint32_t> cells;          // width x height, row order
};

// Animation curves (the ACRV chunk, and curves embedded in sequence tracks
// and keys): channels of points {x, value, bezier in x/y, bezier out x/y}.
struct CurvePoint {
  float x = 0, value = 0;
  float bezierInX = 0, bezierInY = 0, bezierOutX = 0, bezierOutY = 0;
};

struct CurveChannel {
  std::optional<std::string> name;
  int32_t curveType = 0;  // 0 linear, 1 Catmull-Rom, 2 Bezier
  int32_t iterations = 16;
  std::vector<CurvePoint> points;
};

// Embedded curves write no name.
struct AnimCurve {
  std::optional<std::string> name;
  std::vector<CurveChannel> channels;
};

// One key of a sequence track: the members its track kind writes (graphic:
// index = sprite; instance: object; sequence: sequence id; sprite frames:
// image index; audio: index = sound, emitter, playbackMode; bool: word, of
// which the runner reads the low byte; string: text; text: text, wrap,
// alignment, font; real: value; colour: word; real and colour: curve id and
// an embedded curve, whose flag word is 1 when present).
struct TrackKey {
  int32_t channel = 0;
  int32_t index = -1;
  uint32_t word = 0;
  float value = 0;
  std::optional<std::string> text;
  int32_t emitter = -1, playbackMode = 0;
  int32_t wrap = 0, alignment = 0, font = -1;
  int32_t curve = -1;
  std::optional<AnimCurve> embeddedCurve;
};

// Broadcast-message and moment payloads of a sequence's event keyframes. A
// moment writes its count and, when it is above 0, one function name.
struct MessageKey {
  int32_t channel = 0;
  std::vector<std::optional<std::string>> messages;
};

struct MomentKey {
  int32_t channel = 0;
  int32_t count = 1;
  std::optional<std::string> function;
};

template <typename Key>
struct SequenceKeyframe {
  float key = 0, length = 0;
  bool stretch = false, disabled = false;
  std::vector<Key> channels;
};

// Kind 0 links to the track with that id; kinds 1 and 2 hide and disable;
// other kinds write the kind word alone.
struct TrackTag {
  int32_t kind = 0;
  int32_t linkedTrack = 0;
};

// An owned resource: a curve when its type name is "HVAnimCurve", else the
// type name alone.
struct OwnedResource {
  std::optional<std::string> typeName = std::string("HVAnimCurve");
  AnimCurve curve;
};

struct SequenceTrack {
  // The kind's name ("GraphicTrack", "RealTrack", ...), stored after the
  // two-letter prefix "HV". Names of no known kind write no keyframe data.
  std::string type = "GraphicTrack";
  std::optional<std::string> name;
  int32_t builtinName = 0;
  int32_t traits = 0;
  bool creationTrack = false;
  std::vector<TrackTag> tags;
  std::vector<OwnedResource> owned;
  std::vector<SequenceTrack> subTracks;
  int32_t interpolation = 0;  // real and colour tracks
  std::vector<SequenceKeyframe<TrackKey>> keyframes;
};

struct SequenceEventFunction {
  int32_t event = 0;  // 0 create .. 6 asynchronous system
  std::optional<std::string> function;
};

struct Sequence {
  std::optional<std::string> name;
  int32_t playbackType = 0;  // 0 once, 1 loop, 2 back and forth
  float playbackSpeed = 30.0f;
  int32_t playbackSpeedType = 0;
  float length = 0;
  int32_t xorigin = 0, yorigin = 0;
  float volume = 1.0f;
  std::vector<SequenceKeyframe<MessageKey>> messages;
  std::vector<SequenceTrack> tracks;
  std::vector<SequenceEventFunction> events;
  std::vector<SequenceKeyframe<MomentKey>> moments;
};

// The record of a sequence at the chunk's end, as the sequence chunk and
// sprite records hold it.
void WriteSequenceRecord(ChunkWriter& c, const Sequence& s);
// A curve's body (no name word), as tracks and keys embed it.
void WriteEmbeddedCurve(ChunkWriter& c, const AnimCurve& curve);

struct Room {
  std::string name;
  std::optional<std::string> caption;
  int32_t width = 640, height = 480;
  int32_t speed = 30;
  bool persistent = false;
  uint32_t colour = 0xC0C0C0;
  bool showColour = true;
  int32_t creationCode = -1;
  // Bits 0-2: views enabled, clear view background, keep display buffer.
  // 0x20000 and above: the layer list is read.
  uint32_t flags = 0x20000;
  std::vector<RoomBackground> backgrounds = std::vector<RoomBackground>(8);
  std::vector<RoomView> views = std::vector<RoomView>(8);
  std::vector<RoomInstance> instances;
  std::vector<RoomTile> tiles;
  bool physics = false;
  float gravityX = 0.0f, gravityY = 10.0f;
  float pixelsToMetres = 0.1f;
  std::vector<Layer> layers;
  // Sequence ids the runner places on a layer of their own; read when the
  // flags are 0x30000 or more.
  std::vector<int32_t> sequences;
};

// Eleven 16-bit words; `texture` is the index into the texture list.
struct TexturePageEntry {
  int16_t srcX = 0, srcY = 0, srcWidth = 0, srcHeight = 0;
  int16_t dstX = 0, dstY = 0, dstWidth = 0, dstHeight = 0;
  int16_t fullWidth = 0, fullHeight = 0;
  int16_t texture = 0;
};

struct Texture {
  uint32_t flags = 0;  // bit 0: may be scaled down
  uint32_t mipCount = 0;
  uint32_t width = 0, height = 0;
  uint32_t groupPage = 0;
  std::vector<uint8_t> data;  // encoded image; empty: the page lies outside

  // A page held in the file as a PNG of these RGBA pixels.
  static Texture FromPixels(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba, uint32_t flags = 0,
                            uint32_t mipCount = 0);
};

// A named set of texture pages loaded together; with loadType other than 0
// its pages are files named after the group (folder/name_page + extension).
// `textures` are indices into the texture list; the other lists name
// resource indices as they stand.
struct TextureGroup {
  std::string name;
  std::optional<std::string> folder;
  std::optional<std::string> extension = std::string(".png");
  int32_t loadType = 0;
  std::vector<int32_t> textures;
  std::vector<int32_t> sprites;
  std::vector<int32_t> spines;  // skeleton sprites
  std::vector<int32_t> fonts;
  std::vector<int32_t> tilesets;
};

// A named image the engine itself draws; `pageEntry` indexes texturePages.
struct EmbeddedImage {
  std::string name;
  uint32_t pageEntry = 0;
};

// One glyph of a font: its rectangle on the font's page, its advance and
// offset, and the kerning applied when it follows another character
// (pairs sorted by that character).
struct FontGlyph {
  uint16_t ch = 0;
  int16_t x = 0, y = 0, w = 0, h = 0;
  int16_t shift = 0, offset = 0;
  std::vector<std::pair<int16_t, int16_t>> kerning;
};

// Versions above 16 write the current record (float size, ascender fields).
inline constexpr uint8_t kOldFontFormatUpTo = 16;

struct Font {
  std::string name;
  std::optional<std::string> faceName;
  float size = 12.0f;
  bool bold = false, italic = false;
  // The range word: first character, character set (0: not stored) and the
  // antialias level (-1: not stored).
  uint16_t first = 32;
  uint8_t charset = 0;
  int32_t antialias = -1;
  uint32_t last = 127;
  int32_t pageEntry = -1;  // index into texturePages; -1 none
  float scaleX = 1.0f, scaleY = 1.0f;
  int32_t ascenderOffset = 0, ascender = 0;
  std::vector<FontGlyph> glyphs;  // ascending characters
};

// Nine-slice settings of a sprite record: slice distances, the enabled flag
// and the tile modes of the left, top, right and bottom edges and the centre.
struct SpriteNineSlice {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool enabled = true;
  std::array<int32_t, 5> tileModes{};
};

// A sprite of the "SPRT" chunk. Frames are page entries (indices into
// texturePages; -1 none); masks are written as given, each meant to be
// (width + 7) / 8 x height bytes.
//   - The plain form (version -1) writes the frame count at word 14; with a
//     header of major version above 1 and zeroFrameCount set, 0 and then the
//     count.
//   - The versioned form writes -1 there, then the version and the kind; with
//     a header of major version above 1 the playback speed and type, from
//     version 2 the sequence offset and from version 3 the nine-slice offset
//     (0 when absent). A bitmap body is the frame count (major version above
//     1 only), the frames and the masks; other kinds write `body` as given,
//     except a vector sprite with `vector` set: its version word, from
//     version 8 the frame list as its page entries, then the vector data.
struct Sprite {
  std::string name;
  int32_t width = 0, height = 0;
  int32_t bboxLeft = 0, bboxTop = 0, bboxRight = 0, bboxBottom = 0;
  bool transparent = true, smooth = false, preload = true;
  int32_t bboxMode = 0;
  int32_t collisionKind = 1;  // 0 rectangle, 1 precise, 2 rotated rectangle
  int32_t xorigin = 0, yorigin = 0;
  int32_t version = -1;
  int32_t kind = 0;  // 0 bitmap, 1 vector, 2 skeleton
  float playbackSpeed = 30.0f;
  int32_t playbackSpeedType = 0;
  bool zeroFrameCount = false;
  std::vector<int32_t> frames;
  std::vector<std::vector<uint8_t>> masks;
  std::optional<Sequence> sequence;
  std::optional<SpriteNineSlice> nineSlice;
  std::vector<uint8_t> body;
  std::optional<VectorData> vector;
};

// A page image of a skeleton sprite: an encoded image file and its size.
struct SkeletonPage {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> bytes;
};

// The skeleton sub-record of a kind-2 sprite (its `body`): sub-versions 0
// and 1 carry the first page alone, 2 and 3 a page count and every page. The
// JSON and atlas texts are written scrambled, as the runner reads them.
struct SkeletonRecord {
  uint32_t subVersion = 3;
  std::string json;
  std::string atlas;
  std::vector<SkeletonPage> pages;
};
std::vector<uint8_t> SkeletonBody(const SkeletonRecord& record);
// Adds the 8-bit keystream the runner subtracts; the stream starts afresh per text.
void SkeletonScramble(uint8_t* bytes, size_t length);

// A background of the "BGND" chunk: the name, the three flags and the page
// entry (an index into texturePages; -1 none). With a header of major
// version above 1 the tile-set version follows, and from version 2 the
// tile-set fields, a word the runner does not read, the frame time and the
// tile ids, written as given (meant to be tileCount x framesPerTile).
struct Background {
  std::string name;
  bool transparent = false, smooth = false, preload = false;
  int32_t pageEntry = -1;
  int32_t tileSetVersion = 0;
  int32_t tileWidth = 0, tileHeight = 0;
  int32_t outputBorderX = 0, outputBorderY = 0;
  int32_t tileColumns = 0, framesPerTile = 0, tileCount = 0;
  int64_t frameTime = 0;
  std::vector<int32_t> tileIds;
};

// A shader of the "SHDR" chunk. Sources are four (vertex, fragment) pairs in
// order; the runner compiles pair 2 (sources[2] and sources[3]) as GLSL and
// keeps the others. Attribute names bind the vertex elements in order.
//   - version -1: the plain record, which ends after the attribute names;
//   - version 0 or more: the extended record (bit 31 of the type word) with
//     that version word; from version 1 the four blocks (offset, length),
//     from version 2 the two further offsets (`extra`, with an unread word
//     between them). Empty bytes are offset 0.
struct Shader {
  std::string name;
  uint32_t type = 0;  // bits 0-30
  std::array<std::optional<std::string>, 8> sources;
  std::vector<std::optional<std::string>> attributes;
  int32_t version = -1;
  std::array<std::vector<uint8_t>, 4> blocks;
  std::array<std::vector<uint8_t>, 2> extra;
};

// An effect definition of the "FEDS" chunk: the name it is stored under and
// its JSON text (nullopt writes offset 0). The chunk's first word is not read
// by the runner; the writer puts 1 there.
struct EffectDefinition {
  std::optional<std::string> name;
  std::optional<std::string> json;
};

// A sound of the "SOND" chunk. Kinds: 0 and 101 a WAV image in memory, 1 to
// 100 an Ogg Vorbis file streamed from the bundle, 102 Ogg Vorbis kept in
// memory, 103 Ogg Vorbis decoded when prepared. audioIndex names an entry of
// the embedded-audio list (of the data file for group 0, else of the group's
// file); -1 none.
struct Sound {
  std::string name;
  int32_t kind = 0;
  std::optional<std::string> fileName;
  float volume = 1.0f;
  int32_t group = 0;
  int32_t audioIndex = -1;
};

// The tags of one asset in "TAGS": kind is the asset kind number (0 object,
// 1 sprite, ...), index the asset's index; an empty text writes offset 0.
struct AssetTags {
  int32_t kind = 0;
  int32_t index = 0;
  std::vector<std::string> tags;
};

// The entries of an embedded-audio chunk: each a file image (RIFF/WAVE or Ogg
// Vorbis); an empty slot is offset 0.
using AudioEntries = std::vector<std::optional<std::vector<uint8_t>>>;

// An audio-group file ("audiogroup%d.dat"): 8 bytes the runner skips, then an
// "AUDO" chunk whose entry offsets count from the start of the file.
std::vector<uint8_t> BuildAudioGroupFile(const AudioEntries& entries);

class GameDataWriter {
 public:
  Header header;
  Options options;
  std::vector<std::string> languageStrings;  // the string ids
  std::vector<Language> languages;
  std::vector<std::optional<ExtensionPackage>> extensions;
  std::vector<std::optional<Script>> scripts;
  std::vector<CodeEntry> code;
  VariableCounts variableCounts;
  std::vector<Variable> variables;
  std::vector<Function> functions;
  std::vector<LocalNames> localNames;
  std::vector<int32_t> globalScripts;
  std::vector<int32_t> gameEndScripts;
  std::vector<std::string> features;
  std::vector<std::optional<Object>> objects;
  std::vector<std::optional<Timeline>> timelines;
  std::vector<std::optional<Path>> paths;  // "PATH"
  std::vector<std::optional<Room>> rooms;
  std::vector<TexturePageEntry> texturePages;
  std::vector<Texture> textures;
  std::vector<std::optional<Font>> fonts;
  std::vector<std::optional<Sequence>> sequences;   // "SEQN"
  std::vector<std::optional<AnimCurve>> animCurves; // "ACRV"
  // Written when there are groups (images); the runner reads versions 0 and
  // 1 of the group chunk and only version 1 of the image chunk.
  uint32_t textureGroupVersion = 1;
  std::vector<TextureGroup> textureGroups;
  uint32_t embeddedImageVersion = 1;
  std::vector<EmbeddedImage> embeddedImages;
  std::vector<std::optional<Sprite>> sprites;  // "SPRT"
  std::vector<std::optional<Background>> backgrounds;  // "BGND"
  std::vector<std::optional<Shader>> shaders;  // "SHDR"
  std::vector<std::optional<EffectDefinition>> effects;  // "FEDS"
  std::vector<std::optional<Sound>> sounds;            // "SOND"
  // "AGRP" group names; nullopt writes no chunk, an empty list a count of 0.
  std::optional<std::vector<std::string>> audioGroups;
  AudioEntries audio;                                  // "AUDO"
  // "TAGS", written when either list has entries: the tag texts (those of
  // the records are added), then the tagged assets.
  uint32_t tagsVersion = 1;
  std::vector<std::string> tagTexts;
  std::vector<AssetTags> assetTags;

  GameDataWriter();
  ~GameDataWriter();
  GameDataWriter(const GameDataWriter&) = delete;
  GameDataWriter& operator=(const GameDataWriter&) = delete;

  // The index of `text` in the string table (for string operands of
  // bytecode); equal texts share one index. Texts interned here come first.
  uint32_t InternString(std::string_view text);

  // A chunk built by the caller, placed among the writer's own chunks where
  // its tag belongs (unknown tags go last, in the order added).
  ChunkWriter& AddChunk(std::string tag);
  // The same with fixed bytes; padToFour false leaves a length that is not a
  // multiple of four, so the next chunk is misaligned.
  void AddRawChunk(std::string tag, std::vector<uint8_t> data, bool padToFour = true);

  // "FORM"; "MROF" writes the tag in the other byte order.
  std::string formTag = "FORM";

  std::vector<uint8_t> Build();
  bool WriteFile(const std::string& path);

 private:
  std::vector<std::string> m_pinned;  // interned before Build, in order
  std::map<std::string, uint32_t, std::less<>> m_pinnedIndex;
  std::vector<std::unique_ptr<ChunkWriter>> m_custom;
};

// First `length` bytes of an image (all of it when longer).
std::vector<uint8_t> Truncate(const std::vector<uint8_t>& image, size_t length);

// Writes bytes to a file; false when it cannot be written whole.
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace gamedata

// The lists of the game's records have their copies, assignments, appends and destructors
// instantiated once, in the writer's library, not in every source that builds a game: most of a
// test's compile time would otherwise go to them. Their other members are rarely used and are
// instantiated where they are.
#define GAMEDATA_RECORD_LISTS(LIST) \
  LIST(gamedata::Language) \
  LIST(gamedata::ExtensionFunction) \
  LIST(gamedata::CodeRef) \
  LIST(gamedata::Variable) \
  LIST(gamedata::Function) \
  LIST(gamedata::LocalNames) \
  LIST(gamedata::Event) \
  LIST(gamedata::Moment) \
  LIST(gamedata::PathPoint) \
  LIST(gamedata::RoomBackground) \
  LIST(gamedata::RoomView) \
  LIST(gamedata::RoomInstance) \
  LIST(gamedata::RoomTile) \
  LIST(gamedata::LayerEffectParam) \
  LIST(gamedata::LayerSprite) \
  LIST(gamedata::LayerSequence) \
  LIST(gamedata::Layer) \
  LIST(gamedata::CurvePoint) \
  LIST(gamedata::CurveChannel) \
  LIST(gamedata::TrackKey) \
  LIST(gamedata::MomentKey) \
  LIST(gamedata::TrackTag) \
  LIST(gamedata::OwnedResource) \
  LIST(gamedata::SequenceTrack) \
  LIST(gamedata::SequenceEventFunction) \
  LIST(gamedata::TexturePageEntry) \
  LIST(gamedata::Texture) \
  LIST(gamedata::TextureGroup) \
  LIST(gamedata::EmbeddedImage) \
  LIST(gamedata::FontGlyph) \
  LIST(gamedata::SkeletonPage) \
  LIST(gamedata::AssetTags) \
  LIST(gamedata::CodeEntry) \
  LIST(gamedata::VectorFill) \
  LIST(gamedata::VectorMesh) \
  LIST(gamedata::VectorSubShape) \
  LIST(gamedata::VectorItem) \
  LIST(gamedata::VectorObject) \
  LIST(gamedata::VectorFrame) \
  LIST(std::optional<gamedata::ExtensionFile>) \
  LIST(std::optional<gamedata::ExtensionOption>) \
  LIST(std::optional<gamedata::ExtensionPackage>) \
  LIST(std::optional<gamedata::Script>) \
  LIST(std::optional<gamedata::Object>) \
  LIST(std::optional<gamedata::Timeline>) \
  LIST(std::optional<gamedata::Path>) \
  LIST(std::optional<gamedata::Room>) \
  LIST(std::optional<gamedata::Font>) \
  LIST(std::optional<gamedata::Sequence>) \
  LIST(std::optional<gamedata::AnimCurve>) \
  LIST(std::optional<gamedata::Sprite>) \
  LIST(std::optional<gamedata::Background>) \
  LIST(std::optional<gamedata::Shader>) \
  LIST(std::optional<gamedata::EffectDefinition>) \
  LIST(std::optional<gamedata::Sound>) \
  LIST(gamedata::SequenceKeyframe<gamedata::TrackKey>) \
  LIST(gamedata::SequenceKeyframe<gamedata::MessageKey>) \
  LIST(gamedata::SequenceKeyframe<gamedata::MomentKey>)

#define GAMEDATA_LIST_MEMBERS(INSTANTIATE, T)                                                     \
  INSTANTIATE std::vector<T>::vector(const std::vector<T>&);                                      \
  INSTANTIATE std::vector<T>::vector(std::initializer_list<T>, const std::allocator<T>&);         \
  INSTANTIATE std::vector<T>::~vector();                                                          \
  INSTANTIATE std::vector<T>& std::vector<T>::operator=(const std::vector<T>&);                   \
  INSTANTIATE std::vector<T>& std::vector<T>::operator=(std::initializer_list<T>);                \
  INSTANTIATE void std::vector<T>::push_back(const T&);                                           \
  INSTANTIATE void std::vector<T>::push_back(T&&);                                                \
  INSTANTIATE void std::vector<T>::clear() noexcept;                                              \
  INSTANTIATE std::vector<T>::iterator std::vector<T>::begin() noexcept;                          \
  INSTANTIATE std::vector<T>::iterator std::vector<T>::end() noexcept;                            \
  INSTANTIATE std::vector<T>::const_iterator std::vector<T>::begin() const noexcept;              \
  INSTANTIATE std::vector<T>::const_iterator std::vector<T>::end() const noexcept;                \
  INSTANTIATE std::vector<T>::size_type std::vector<T>::size() const noexcept;

#define GAMEDATA_EXTERN_LIST(T) GAMEDATA_LIST_MEMBERS(extern template, T)
GAMEDATA_RECORD_LISTS(GAMEDATA_EXTERN_LIST)
#undef GAMEDATA_EXTERN_LIST
