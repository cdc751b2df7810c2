/*
 * Turns the records held by a GameDataWriter into one binary image: a form tag and size, then
 * chunks that each have a four-letter tag, a size and a payload. The Builder methods each fill a
 * ChunkWriter from one kind of record, leaving string and position references as relocations
 * because final file positions are not known yet. Builder::Run collects those chunks and the
 * caller's own, gathers the strings they mention into STRG, sorts the chunks, assigns positions
 * and then resolves the relocations while copying the bytes out. CODE has to be built before VARI
 * and FUNC, since these two look up bytecode positions recorded by it and patch its bytes. The
 * remaining functions build a separate audio group file, encode skeleton bodies and write bytes to
 * disk.
 */
#include "gamedata/GameDataWriter.h"

#include "gamedata/ImageWriter.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace gamedata {

namespace {

// Where each tag goes in the file. Sprites come before texture groups and
// those before textures; page entries before textures (the texture reader
// rewrites them); the header first.
constexpr std::string_view kChunkOrder[] = {
    "GEN8", "OPTN", "LANG", "EXTN", "SOND", "AGRP", "SPRT", "BGND", "PATH", "SCPT",
    "GLOB", "SHDR", "FONT", "TMLN", "OBJT", "FEDS", "ACRV", "SEQN", "TAGS", "ROOM",
    "DAFL", "EMBI", "TPAG", "TGIN", "CODE", "VARI", "FUNC", "FEAT", "HVEN", "STRG",
    "TXTR", "AUDO",
};

// GEN7 and GENL take the header's place at rank 0. A tag that is not in the table gets rank 32,
// the table's length, and so lands behind AUDO; the stable sort in Run keeps several such chunks
// in the order they were added.
size_t ChunkRank(std::string_view tag) {
  if (tag == "GEN7" || tag == "GENL") return 0;
  for (size_t i = 0; i < std::size(kChunkOrder); ++i)
    if (kChunkOrder[i] == tag) return i;
  return std::size(kChunkOrder);
}

constexpr uint32_t kActionWords = 9;  // the code index is word 8
// Valid event types are 0 to 14. Objects writes one list for each of them, used or not.
constexpr uint32_t kEventTypes = 15;
// Run computes the address of a page entry from this stride instead of reading the table, so
// PageEntries must write exactly this many bytes per entry, with no gap between entries.
constexpr uint32_t kPageEntryStride = 24;  // 22 bytes, padded

// Counts are stored as 32-bit words but limited to the signed range: 2147483647 passes, 2147483648
// throws. The text in what only serves the error message.
uint32_t Count(size_t n, const char* what) {
  if (n > std::numeric_limits<int32_t>::max()) throw GameDataError(std::string("too many ") + what);
  return static_cast<uint32_t>(n);
}

// A count followed by a table of offsets that is filled as the records are
// written.
struct OffsetTable {
  // Chunk offset of slot 0, just behind the count word.
  uint32_t at = 0;
  // The count includes empty records. Callers skip those without calling Here, so the slot stays
  // as reserved and later records keep their index.
  OffsetTable(ChunkWriter& c, size_t n, const char* what) {
    c.U32(Count(n, what));
    at = c.Reserve(static_cast<uint32_t>(n));
  }
  // Points slot i at the chunk's current end and returns that position.
  uint32_t Here(ChunkWriter& c, size_t i) const {
    // Must be called before the record's first byte is written, as the current end becomes its
    // address. In a table that opens a chunk, at is 4, so slot 3 is the word at 4 + 3 * 4 = 16.
    uint32_t here = c.Size();
    c.PutLocalRef(at + static_cast<uint32_t>(i) * 4, here);
    return here;
  }
};

// An absent string becomes a zero word. A string that is present but empty still gets a reference,
// so the two stay distinct in the file.
void WriteOptionalString(ChunkWriter& c, const std::optional<std::string>& s) {
  if (s) c.StringRef(*s); else c.U32(0);
}

// Number of header words that precede the room order, which also decides which fields exist.
// Version 9 stops after words 0 to 24 and has no display name; version 10 writes 26 words, and the
// display name at index 25 is the last.
uint32_t HeaderOrderWord(uint8_t version) {
  if (version <= 7) return 11;
  if (version <= 9) return 25;
  if (version == 10) return 26;
  if (version == 11) return 28;
  if (version == 12) return 30;
  if (version == 13) return 31;
  return 32;
}

// An action list of one action whose record carries the code entry index.
void WriteActionList(ChunkWriter& c, int32_t code) {
  // Count 1, a one-slot table pointing right behind itself, then the nine-word action: 4 + 4 + 36
  // = 44 bytes for each list.
  c.U32(1);
  uint32_t slot = c.Reserve(1);
  c.PutLocalRef(slot, c.Size());
  // Writes words 0 to 7 as zero, which leaves word 8 for the code index.
  for (uint32_t i = 0; i + 1 < kActionWords; ++i) c.U32(0);
  c.I32(code);
}

// Twelve words, shared by the old room tile list and the tile list of asset layers, so a change
// here alters both.
void WriteTile(ChunkWriter& c, const RoomTile& t) {
  c.I32(t.x); c.I32(t.y); c.I32(t.background);
  c.I32(t.left); c.I32(t.top); c.I32(t.width); c.I32(t.height);
  c.I32(t.depth); c.I32(t.id);
  c.F32(t.scaleX); c.F32(t.scaleY); c.U32(t.colour);
}


// Channels and points lie inline without offsets, so a reader has to step through them in order.
// One point takes six floats.
void WriteCurveChannels(ChunkWriter& c, const AnimCurve& curve) {
  c.U32(Count(curve.channels.size(), "curve channels"));
  for (const CurveChannel& ch : curve.channels) {
    WriteOptionalString(c, ch.name);
    c.I32(ch.curveType);
    c.I32(ch.iterations);
    c.U32(Count(ch.points.size(), "curve points"));
    for (const CurvePoint& p : ch.points)
      for (float v : {p.x, p.value, p.bezierInX, p.bezierInY, p.bezierOutX, p.bezierOutY}) c.F32(v);
  }
}

// Writes the frame shared by track keyframes, messages and moments. The callback writes what
// belongs to one channel entry, including its channel number.
template <typename Key, typename WriteKey>
void WriteKeyframes(ChunkWriter& c, const std::vector<SequenceKeyframe<Key>>& keyframes, WriteKey writeKey) {
  c.U32(Count(keyframes.size(), "keyframes"));
  for (const SequenceKeyframe<Key>& k : keyframes) {
    c.F32(k.key);
    c.F32(k.length);
    c.Bool(k.stretch);
    c.Bool(k.disabled);
    c.U32(Count(k.channels.size(), "keyframe channels"));
    for (const Key& key : k.channels) writeKey(key);
  }
}

// Kinds whose records carry keyframe data, by type name.
enum class KeyedKind { kNone, kGraphic, kAudio, kReal, kColour, kBool, kString, kSequence, kSpriteFrames, kInstance, kText };

// Expects the name without the HV prefix that WriteTrack adds: RealTrack gives kReal, HVRealTrack
// gives kNone. An unknown name also gives kNone, and the track is then written without keyframes.
KeyedKind KindOf(const std::string& type) {
  static const std::pair<const char*, KeyedKind> kKinds[] = {
      {"GraphicTrack", KeyedKind::kGraphic},   {"AudioTrack", KeyedKind::kAudio},
      {"RealTrack", KeyedKind::kReal},         {"ColourTrack", KeyedKind::kColour},
      {"BoolTrack", KeyedKind::kBool},         {"StringTrack", KeyedKind::kString},
      {"SequenceTrack", KeyedKind::kSequence}, {"SpriteFramesTrack", KeyedKind::kSpriteFrames},
      {"InstanceTrack", KeyedKind::kInstance}, {"TextTrack", KeyedKind::kText},
  };
  for (const auto& [name, kind] : kKinds)
    if (type == name) return kind;
  return KeyedKind::kNone;
}

// The channel number comes first for all kinds; what follows depends on the kind and carries no
// tag of its own, so a reader must know the track's type.
void WriteTrackKey(ChunkWriter& c, KeyedKind kind, const TrackKey& k) {
  c.I32(k.channel);
  switch (kind) {
    case KeyedKind::kGraphic:
    case KeyedKind::kInstance:
    case KeyedKind::kSequence:
    case KeyedKind::kSpriteFrames:
      c.I32(k.index);
      break;
    case KeyedKind::kBool:
      c.U32(k.word);
      break;
    case KeyedKind::kString:
      WriteOptionalString(c, k.text);
      break;
    case KeyedKind::kAudio:
      c.I32(k.index);
      c.I32(k.emitter);
      c.I32(k.playbackMode);
      break;
    case KeyedKind::kText:
      WriteOptionalString(c, k.text);
      c.I32(k.wrap);
      c.I32(k.alignment);
      c.I32(k.font);
      break;
    case KeyedKind::kReal:
    case KeyedKind::kColour:
      // Real and colour keys differ only in this word: a float for one, a raw 32-bit word for the
      // other.
      if (kind == KeyedKind::kReal) c.F32(k.value); else c.U32(k.word);
      // The flag tells the reader whether a curve follows the index. The index is written in both
      // cases, which keeps the fixed part of the key the same length.
      c.Bool(k.embeddedCurve.has_value());
      c.I32(k.curve);
      if (k.embeddedCurve) WriteEmbeddedCurve(c, *k.embeddedCurve);
      break;
    // Not reached from WriteTrack, which returns before writing keyframes when the kind is kNone.
    case KeyedKind::kNone:
      break;
  }
}

// Recursive. The counts of tags, owned resources and sub-tracks come first, then their contents in
// that same order, and the track's own keyframes come last.
void WriteTrack(ChunkWriter& c, const SequenceTrack& t) {
  c.StringRef("HV" + t.type);
  WriteOptionalString(c, t.name);
  c.I32(t.builtinName);
  c.I32(t.traits);
  c.Bool(t.creationTrack);
  c.U32(Count(t.tags.size(), "track tags"));
  c.U32(Count(t.owned.size(), "owned resources"));
  c.U32(Count(t.subTracks.size(), "sub-tracks"));
  for (const TrackTag& tag : t.tags) {
    c.I32(tag.kind);
    // Only a tag of kind 0 has a second word, so the tags vary in length.
    if (tag.kind == 0) c.I32(tag.linkedTrack);
  }
  for (const OwnedResource& r : t.owned) {
    WriteOptionalString(c, r.typeName);
    // The curve type is the only owned resource with a payload. Any other type, or a missing type
    // name, is written as the name word alone.
    if (r.typeName && *r.typeName == "HVAnimCurve") WriteEmbeddedCurve(c, r.curve);
  }
  // Whole sub-tracks, with their own keyframes, lie between this track's resources and its
  // keyframes.
  for (const SequenceTrack& sub : t.subTracks) WriteTrack(c, sub);
  const KeyedKind kind = KindOf(t.type);
  if (kind == KeyedKind::kNone) return;
  // Comes after the kNone check, so a track without keyframe data adds neither padding nor a zero
  // count.
  c.Align(4);
  if (kind == KeyedKind::kReal || kind == KeyedKind::kColour) c.I32(t.interpolation);
  WriteKeyframes(c, t.keyframes, [&](const TrackKey& k) { WriteTrackKey(c, kind, k); });
}
}  // namespace

// Writes a zero word and then the channels. The curve's name is not stored here, whereas
// AnimCurves writes the name ahead of the same zero word.
void WriteEmbeddedCurve(ChunkWriter& c, const AnimCurve& curve) {
  c.U32(0);
  WriteCurveChannels(c, curve);
}

// Used for entries of SEQN and for a sequence held by a sprite. It writes everything inline from
// the chunk's current end, so the caller has to record the start position first.
void WriteSequenceRecord(ChunkWriter& c, const Sequence& s) {
  WriteOptionalString(c, s.name);
  c.I32(s.playbackType);
  c.F32(s.playbackSpeed);
  c.I32(s.playbackSpeedType);
  c.F32(s.length);
  c.I32(s.xorigin);
  c.I32(s.yorigin);
  c.F32(s.volume);
  WriteKeyframes(c, s.messages, [&](const MessageKey& k) {
    c.I32(k.channel);
    c.U32(Count(k.messages.size(), "messages"));
    for (const auto& m : k.messages) WriteOptionalString(c, m);
  });
  c.U32(Count(s.tracks.size(), "tracks"));
  for (const SequenceTrack& t : s.tracks) WriteTrack(c, t);
  c.U32(Count(s.events.size(), "event functions"));
  for (const SequenceEventFunction& e : s.events) {
    c.I32(e.event);
    WriteOptionalString(c, e.function);
  }
  WriteKeyframes(c, s.moments, [&](const MomentKey& k) {
    c.I32(k.channel);
    c.I32(k.count);
    // The function word is present only for a positive count, so a reader must look at the count
    // before reading on.
    if (k.count > 0) WriteOptionalString(c, k.function);
  });
}

GameDataWriter::GameDataWriter() = default;
GameDataWriter::~GameDataWriter() = default;

// Run starts the string table from m_pinned, so the returned index is also the text's index in
// STRG. Interning a, b and a again gives 0, 1 and 0.
uint32_t GameDataWriter::InternString(std::string_view text) {
  auto it = m_pinnedIndex.find(text);
  if (it != m_pinnedIndex.end()) return it->second;
  uint32_t index = Count(m_pinned.size(), "strings");
  m_pinned.emplace_back(text);
  m_pinnedIndex.emplace(std::string(text), index);
  return index;
}

// The writer owns the chunk through a unique_ptr, so the returned reference stays valid when later
// chunks make the vector grow. Run lists these chunks after the built-in ones, which places a
// custom chunk behind a built-in one with the same rank.
ChunkWriter& GameDataWriter::AddChunk(std::string tag) {
  if (tag.size() != 4) throw GameDataError("chunk tag must have four letters: " + tag);
  m_custom.push_back(std::make_unique<ChunkWriter>(std::move(tag)));
  return *m_custom.back();
}

// With padToFour, Run adds zero bytes and counts them in the chunk's size: 5 bytes of data are
// stored as 8. Without it the size stays 5 and the next chunk follows directly.
void GameDataWriter::AddRawChunk(std::string tag, std::vector<uint8_t> data, bool padToFour) {
  ChunkWriter& c = AddChunk(std::move(tag));
  c.Raw(data);
  c.padToFour = padToFour;
}

namespace {

// Everything Build needs that is derived from the writer's fields.
// The entries of an embedded-audio chunk; in the data file its offsets are
// relocated, in a group file they count from the chunk's fixed place.
ChunkWriter AudioEntriesChunk(const AudioEntries& entries, bool relocate, uint32_t chunkStart = 0) {
  // An empty entry keeps its table slot, so the audio indices of later entries do not move.
  ChunkWriter c("AUDO");
  const uint32_t count = Count(entries.size(), "audio entries");
  c.U32(count);
  const uint32_t table = c.Reserve(count);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i]) continue;
    const uint32_t at = table + 4 * static_cast<uint32_t>(i);
    // The relocated form gets the chunk's position added in Run. The other form is final at once:
    // with a single entry the length word is at 8 in the chunk, and chunkStart 16 makes the slot
    // 24.
    if (relocate) c.PutLocalRef(at, c.Size());
    else c.PutU32(at, chunkStart + c.Size());
    // Holds the length before padding; the alignment below only places the next entry.
    c.U32(Count(entries[i]->size(), "audio bytes"));
    c.Raw(*entries[i]);
    c.Align();
  }
  return c;
}

// State for one build. Code fills blobAt_ and blobLen_, RefPosition and PatchChain read them, and
// the chunk methods otherwise work independently on the writer's fields.
class Builder {
 public:
  explicit Builder(GameDataWriter& w) : w_(w) {}

  std::vector<uint8_t> Run(const std::vector<std::string>& pinned,
                           const std::vector<std::unique_ptr<ChunkWriter>>& custom,
                           const std::string& formTag);

 private:
  // Code, PatchChain, Variables and Functions all ask here, so the layouts of the three chunks
  // change together.
  bool NewCodeFormat() const { return w_.header.version > kNewCodeFormatAbove; }

  ChunkWriter Header();
  ChunkWriter Options();
  ChunkWriter Languages();
  ChunkWriter Extensions();
  ChunkWriter Scripts();
  ChunkWriter CodeIndexList(const char* tag, const std::vector<int32_t>& list);
  ChunkWriter Features();
  ChunkWriter Objects();
  ChunkWriter Timelines();
  ChunkWriter Paths();
  ChunkWriter Rooms();
  void RoomRecord(ChunkWriter& c, const Room& r);
  void LayerRecord(ChunkWriter& c, const Layer& l);
  ChunkWriter PageEntries();
  ChunkWriter Code();
  ChunkWriter Variables();
  ChunkWriter Functions();
  ChunkWriter Textures();
  ChunkWriter Fonts();
  ChunkWriter Sequences();
  ChunkWriter AnimCurves();
  ChunkWriter TextureGroups();
  ChunkWriter EmbeddedImages();
  ChunkWriter Sprites();
  ChunkWriter Backgrounds();
  ChunkWriter Shaders();
  ChunkWriter EffectDefinitions();
  ChunkWriter Sounds();
  ChunkWriter AudioGroups();
  ChunkWriter Tags();
  // Also gives, per string, the chunk offset of its length word.
  ChunkWriter Strings(const std::vector<std::string>& texts, std::vector<uint32_t>& at);

  // Offset inside the code chunk of the instruction word a reference names.
  uint32_t RefPosition(const CodeRef& ref) const;
  // Writes the chain distances into the operand words of the references and
  // returns the chunk offset of the first reference's patched word (or the
  // instruction, for the variable chunk), or nullopt without references.
  void PatchChain(const std::vector<CodeRef>& refs, bool variable);

  // A reference, not a copy: the writer must outlive the builder and keep its records unchanged
  // during Run, as some methods hold pointers into them.
  GameDataWriter& w_;
  // Null until Run has stored the CODE chunk. It points into Run's vector of chunks, which
  // therefore must not reallocate afterwards.
  ChunkWriter* code_ = nullptr;
  std::vector<uint32_t> blobAt_;   // per code entry: start of its bytecode in the code chunk
  // Length in bytes without padding, used by RefPosition as the limit for a reference.
  std::vector<uint32_t> blobLen_;
};

// Stages the fixed words by index, writes as many as the version has, then adds the room order
// and, for later versions, the game speed.
ChunkWriter Builder::Header() {
  const gamedata::Header& h = w_.header;
  ChunkWriter c(h.tag);

  // Lower bounds for the highest ids in use. With instance ids 100001 and 100007 the result is
  // 100007; with no rooms it stays 100000. Values set in the header take precedence over both.
  uint32_t maxId = 100000, maxTile = 10000000;
  for (const auto& r : w_.rooms) {
    if (!r) continue;
    for (const auto& i : r->instances) maxId = std::max(maxId, static_cast<uint32_t>(i.id));
    for (const auto& t : r->tiles) maxTile = std::max(maxTile, static_cast<uint32_t>(t.id));
    // Tiles inside layers share the id range of the old room tiles, so both lists have to be
    // searched.
    for (const auto& l : r->layers)
      for (const auto& t : l.tiles) maxTile = std::max(maxTile, static_cast<uint32_t>(t.id));
  }

  // Words not assigned below go out as zero. Indices 2, 10 and 25 stay unused here because the
  // write loop puts string references in those places.
  std::vector<uint32_t> words(32, 0);
  // The version goes into the second byte: a debug byte of 1 and version 17 give 0x1101.
  words[0] = h.debugBuild | (uint32_t{h.version} << 8);
  words[3] = h.maxInstanceId.value_or(maxId);
  words[4] = h.maxTileId.value_or(maxTile);
  words[5] = static_cast<uint32_t>(h.gameId);
  // Packs the bytes with the lowest first: byte 5 goes to word 7, bits 8 to 15. The digest below
  // is packed the same way from word 19.
  for (int i = 0; i < 16; ++i) words[6 + i / 4] |= uint32_t{h.guid[i]} << (8 * (i % 4));
  words[11] = h.majorVersion;
  words[15] = h.windowWidth;
  words[16] = h.windowHeight;
  words[17] = h.windowFlags;
  words[18] = h.digestCrc;
  for (int i = 0; i < 16; ++i) words[19 + i / 4] |= uint32_t{h.digest[i]} << (8 * (i % 4));
  // Low half first. The cast to unsigned keeps the bit pattern of a negative time and makes the
  // shift for the high half well defined.
  words[23] = static_cast<uint32_t>(static_cast<uint64_t>(h.writeTime));
  words[24] = static_cast<uint32_t>(static_cast<uint64_t>(h.writeTime) >> 32);
  words[28] = static_cast<uint32_t>(h.functionClassifications);
  words[29] = static_cast<uint32_t>(h.functionClassifications >> 32);
  words[30] = h.steamAppId;
  words[31] = h.debuggerPort;

  const uint32_t orderWord = HeaderOrderWord(h.version);
  for (uint32_t i = 0; i < orderWord; ++i) {
    if (i == 2) WriteOptionalString(c, h.configName);
    else if (i == 10) c.StringRef(h.projectName);
    else if (i == 25) WriteOptionalString(c, h.displayName);
    else c.U32(words[i]);
  }

  std::vector<int32_t> order;
  if (h.roomOrder) {
    order = *h.roomOrder;
  } else {
    // Without an explicit order the rooms follow their index, and empty slots are left out: room,
    // empty, room gives 0, 2.
    for (size_t i = 0; i < w_.rooms.size(); ++i)
      if (w_.rooms[i]) order.push_back(static_cast<int32_t>(i));
  }
  c.U32(Count(order.size(), "rooms in the order"));
  for (int32_t r : order) c.I32(r);

  // These words come after a list of variable length, so they have no fixed offset in the chunk.
  if (h.version >= 14) {
    c.Reserve(10);
    c.F32(h.gameSpeed);
  }
  return c;
}

// Writes one of two layouts for the same settings. Both leave the position of the image word in
// imageWord, so the constants and the image can share the code at the end.
ChunkWriter Builder::Options() {
  const gamedata::Options& o = w_.options;
  ChunkWriter c("OPTN");
  // Reduces a bit of the 64-bit flags to 0 or 1 for the old layout, which spends a whole word on
  // each flag. The new layout stores the flags unsplit.
  auto flag = [&](uint64_t bit) { return (o.flags & bit) ? 1u : 0u; };
  uint32_t imageWord = 0;

  if (!o.oldLayout) {
    // This first word has its top bit set, while the old layout begins with the full-screen flag,
    // 0 or 1, so the first word tells the layouts apart.
    c.U32(0x80000000u);
    c.I32(o.versionWord);
    c.U64(o.flags);
    c.I32(o.scale);
    c.U32(o.windowColour);
    c.Reserve(3);
    c.I32(o.syncVertex);
    c.I32(o.priority);
    c.Reserve(2);
    imageWord = c.Reserve(1);
    c.Bool(o.loadAlpha);
  } else {
    // All 35 words are reserved first and then filled by index, so the order of the put calls does
    // not matter. Words 9 to 12, 26 and 30 are not filled here; 26 is the image word.
    uint32_t start = c.Reserve(35);
    auto put = [&](uint32_t word, uint32_t v) { c.PutU32(start + word * 4, v); };
    put(0, flag(kOptFullScreen));
    put(1, flag(kOptInterpolate));
    put(2, flag(kOptNewAudio));
    put(3, flag(kOptNoBorder));
    put(4, flag(kOptShowCursor));
    put(5, static_cast<uint32_t>(o.scale));
    put(6, flag(kOptSizeable));
    put(7, flag(kOptStayOnTop));
    put(8, o.windowColour);
    put(13, flag(kOptNoButtons));
    put(14, static_cast<uint32_t>(o.syncVertex));
    put(15, flag(kOptScreenKey));
    put(16, flag(kOptHelpKey));
    put(17, flag(kOptQuitKey));
    put(18, flag(kOptSaveKey));
    put(19, flag(kOptScreenshotKey));
    put(20, flag(kOptCloseEsc));
    put(21, static_cast<uint32_t>(o.priority));
    put(22, flag(kOptFreeze));
    put(23, flag(kOptShowProgress));
    imageWord = start + 26 * 4;
    put(27, flag(kOptLoadTransparent));
    put(28, o.loadAlpha ? 1u : 0u);
    put(29, flag(kOptScaleProgress));
    put(31, flag(kOptWriteErrors));
    put(32, flag(kOptAbortErrors));
    put(33, flag(kOptVariableErrors));
    put(34, flag(kOptCreationEventOrder));
  }
  c.U32(Count(o.constants.size(), "option constants"));
  for (const auto& [name, value] : o.constants) {
    c.StringRef(name);
    c.StringRef(value);
  }
  // The image goes behind the constants, and only its offset is recorded, not its length. Without
  // an image the word stays as reserved.
  if (!o.loadImage.empty()) {
    c.PutLocalRef(imageWord, c.Size());
    c.Raw(o.loadImage);
    c.Align();
  }
  return c;
}

// Stores the ids once, then for each language a name, a region and its texts in the order of the
// ids. With three ids a language takes five string references.
ChunkWriter Builder::Languages() {
  ChunkWriter c("LANG");
  c.U32(1);
  c.U32(Count(w_.languages.size(), "languages"));
  c.U32(Count(w_.languageStrings.size(), "language strings"));
  for (const auto& id : w_.languageStrings) c.StringRef(id);
  for (const auto& l : w_.languages) {
    // The file holds no text count per language, so a list of another length would shift
    // everything a reader takes after it.
    if (l.texts.size() != w_.languageStrings.size())
      throw GameDataError("language " + l.name + " has " + std::to_string(l.texts.size()) +
                          " texts for " + std::to_string(w_.languageStrings.size()) + " ids");
    c.StringRef(l.name);
    c.StringRef(l.region);
    for (const auto& t : l.texts) c.StringRef(t);
  }
  return c;
}

// Nested tables: a package points to its file list and its option list, and each file holds a
// table of functions. Files and options may have empty slots; functions are written without such
// gaps.
ChunkWriter Builder::Extensions() {
  ChunkWriter c("EXTN");
  OffsetTable packages(c, w_.extensions.size(), "extensions");
  for (size_t p = 0; p < w_.extensions.size(); ++p) {
    if (!w_.extensions[p]) continue;
    const ExtensionPackage& pkg = *w_.extensions[p];
    packages.Here(c, p);
    c.StringRef(pkg.folder);
    c.StringRef(pkg.name);
    c.StringRef(pkg.className);
    // The two words sit side by side in the package record. They are filled later, because the
    // file list varies in length and the option list comes behind it.
    uint32_t fileList = c.Reserve(1);
    uint32_t optionList = c.Reserve(1);

    c.PutLocalRef(fileList, c.Size());
    OffsetTable files(c, pkg.files.size(), "extension files");
    for (size_t f = 0; f < pkg.files.size(); ++f) {
      if (!pkg.files[f]) continue;
      const ExtensionFile& file = *pkg.files[f];
      files.Here(c, f);
      c.StringRef(file.fileName);
      c.StringRef(file.finalFunction);
      c.StringRef(file.initFunction);
      c.I32(file.kind);
      OffsetTable funcs(c, file.functions.size(), "extension functions");
      for (size_t i = 0; i < file.functions.size(); ++i) {
        const ExtensionFunction& fn = file.functions[i];
        funcs.Here(c, i);
        c.StringRef(fn.name);
        c.I32(fn.id);
        c.I32(fn.kind);
        c.I32(fn.resultType);
        c.StringRef(fn.externalName);
        c.U32(Count(fn.argTypes.size(), "arguments"));
        for (int32_t t : fn.argTypes) c.I32(t);
      }
    }

    c.PutLocalRef(optionList, c.Size());
    OffsetTable opts(c, pkg.options.size(), "extension options");
    for (size_t i = 0; i < pkg.options.size(); ++i) {
      if (!pkg.options[i]) continue;
      opts.Here(c, i);
      c.StringRef(pkg.options[i]->name);
      c.StringRef(pkg.options[i]->value);
      c.I32(pkg.options[i]->kind);
    }
  }
  return c;
}

ChunkWriter Builder::Scripts() {
  ChunkWriter c("SCPT");
  OffsetTable table(c, w_.scripts.size(), "scripts");
  for (size_t i = 0; i < w_.scripts.size(); ++i) {
    if (!w_.scripts[i]) continue;
    table.Here(c, i);
    c.StringRef(w_.scripts[i]->name);
    // Bit 31 marks a constructor: code index 5 gives 0x80000005. Masking the index first keeps a
    // negative one from setting that mark.
    uint32_t index = static_cast<uint32_t>(w_.scripts[i]->code) & 0x7FFFFFFFu;
    c.U32(index | (w_.scripts[i]->constructor ? 0x80000000u : 0u));
  }
  return c;
}

// Serves GLOB and HVEN. These are plain lists with a count and no offset table, and the tag
// doubles as the name in the error for too many entries.
ChunkWriter Builder::CodeIndexList(const char* tag, const std::vector<int32_t>& list) {
  ChunkWriter c(tag);
  c.U32(Count(list.size(), tag));
  for (int32_t i : list) c.I32(i);
  return c;
}

ChunkWriter Builder::Features() {
  ChunkWriter c("FEAT");
  c.U32(Count(w_.features.size(), "features"));
  for (const auto& f : w_.features) c.StringRef(f);
  return c;
}

// The record has a fixed head, physics fields that depend on the version, and then an event table
// with two levels: event type, then the events of that type.
ChunkWriter Builder::Objects() {
  ChunkWriter c("OBJT");
  const uint8_t version = w_.header.version;
  OffsetTable table(c, w_.objects.size(), "objects");
  for (size_t i = 0; i < w_.objects.size(); ++i) {
    if (!w_.objects[i]) continue;
    const Object& o = *w_.objects[i];
    table.Here(c, i);
    c.StringRef(o.name);
    c.I32(o.sprite);
    c.Bool(o.visible);
    c.Bool(o.managed);
    c.Bool(o.solid);
    c.I32(o.depth);
    c.Bool(o.persistent);
    c.I32(o.parent);
    c.I32(o.mask);
    if (version >= 6) {
      c.Bool(o.usesPhysics);
      c.Bool(o.sensor);
      c.I32(o.shape);
      c.F32(o.density);
      c.F32(o.restitution);
      c.I32(o.group);
      c.F32(o.linearDamping);
      c.F32(o.angularDamping);
      c.U32(Count(o.points.size(), "shape points"));
      // These three fields lie between the point count and the points, so the points start three
      // words later from version 9 on.
      if (version >= 9) {
        c.F32(o.friction);
        c.Bool(o.awake);
        c.Bool(o.kinematic);
      }
      for (const auto& [x, y] : o.points) {
        c.F32(x);
        c.F32(y);
      }
    }

    // Sorts the events by type and keeps their order within a type: types 3, 0, 3 give one event
    // under 0 and two under 3. The pointers refer to o.events, which is not changed meanwhile.
    std::vector<std::vector<const Event*>> byType(kEventTypes);
    for (const Event& e : o.events) {
      if (e.type < 0 || e.type >= static_cast<int32_t>(kEventTypes))
        throw GameDataError("object " + o.name + ": event type " + std::to_string(e.type) +
                            " is outside 0-14");
      byType[e.type].push_back(&e);
    }
    c.U32(kEventTypes);
    uint32_t typeTable = c.Reserve(kEventTypes);
    for (uint32_t t = 0; t < kEventTypes; ++t) {
      // A type without events still gets a list, holding just a zero count, so all 15 words of the
      // type table are valid offsets.
      c.PutLocalRef(typeTable + t * 4, c.Size());
      OffsetTable list(c, byType[t].size(), "events");
      for (size_t k = 0; k < byType[t].size(); ++k) {
        list.Here(c, k);
        // An event record is its sub number followed directly by the action list, whose own offset
        // table is relocated like the others.
        c.I32(byType[t][k]->sub);
        WriteActionList(c, byType[t][k]->code);
      }
    }
  }
  return c;
}

// The points follow the record inline, three floats each, so their count is the only way to find
// the end.
ChunkWriter Builder::Paths() {
  ChunkWriter c("PATH");
  OffsetTable table(c, w_.paths.size(), "paths");
  for (size_t i = 0; i < w_.paths.size(); ++i) {
    if (!w_.paths[i]) continue;
    const Path& p = *w_.paths[i];
    table.Here(c, i);
    c.StringRef(p.name);
    c.I32(p.kind);
    c.I32(p.closed ? 1 : 0);
    c.I32(p.precision);
    c.U32(Count(p.points.size(), "path points"));
    for (const PathPoint& point : p.points) {
      c.F32(point.x);
      c.F32(point.y);
      c.F32(point.speed);
    }
  }
  return c;
}

ChunkWriter Builder::Timelines() {
  ChunkWriter c("TMLN");
  OffsetTable table(c, w_.timelines.size(), "timelines");
  for (size_t i = 0; i < w_.timelines.size(); ++i) {
    if (!w_.timelines[i]) continue;
    const Timeline& t = *w_.timelines[i];
    table.Here(c, i);
    c.StringRef(t.name);
    c.U32(Count(t.moments.size(), "moments"));
    // Remembers the offset word of each moment. The step and offset pairs have to be contiguous,
    // so the action lists can only be written in a second pass.
    std::vector<uint32_t> listWords;
    for (const Moment& m : t.moments) {
      c.I32(m.step);
      listWords.push_back(c.Reserve(1));
    }
    for (size_t k = 0; k < t.moments.size(); ++k) {
      c.PutLocalRef(listWords[k], c.Size());
      WriteActionList(c, t.moments[k].code);
    }
  }
  return c;
}

// Writes a head common to all layer types and then a tail chosen by the type. The tail has no
// length, so a reader needs the type word to know where the record ends.
void Builder::LayerRecord(ChunkWriter& c, const Layer& l) {
  c.StringRef(l.name);
  c.I32(l.id);
  c.I32(static_cast<int32_t>(l.type));
  c.I32(l.depth);
  c.F32(l.x);
  c.F32(l.y);
  c.F32(l.hspeed);
  c.F32(l.vspeed);
  c.Bool(l.visible);
  c.Bool(l.effectEnabled);
  WriteOptionalString(c, l.effectType);
  c.U32(Count(l.params.size(), "effect parameters"));
  for (const auto& p : l.params) {
    c.I32(p.type);
    c.StringRef(p.name);
    WriteOptionalString(c, p.value);
  }

  switch (l.type) {
    case LayerType::kBackground: {
      const LayerBackground& b = l.background;
      c.Bool(b.visible);
      c.Bool(b.foreground);
      c.I32(b.sprite);
      c.Bool(b.htiled);
      c.Bool(b.vtiled);
      c.Bool(b.stretch);
      c.U32(b.colour);
      c.F32(b.imageIndex);
      c.F32(b.imageSpeed);
      c.I32(b.speedType);
      break;
    }
    case LayerType::kInstances:
      c.U32(Count(l.instances.size(), "layer instances"));
      // Refers to instances by id, not by their position in the room's instance list.
      for (int32_t id : l.instances) c.I32(id);
      break;
    case LayerType::kAssets: {
      // Words for tiles, sprites and sequences at +0, +4 and +8. All three lists are written even
      // when empty, so the offsets can be followed without a test.
      uint32_t lists = c.Reserve(3);
      c.PutLocalRef(lists, c.Size());
      OffsetTable tiles(c, l.tiles.size(), "layer tiles");
      for (size_t i = 0; i < l.tiles.size(); ++i) {
        tiles.Here(c, i);
        WriteTile(c, l.tiles[i]);
      }
      c.PutLocalRef(lists + 4, c.Size());
      OffsetTable sprites(c, l.sprites.size(), "layer sprites");
      for (size_t i = 0; i < l.sprites.size(); ++i) {
        const LayerSprite& s = l.sprites[i];
        sprites.Here(c, i);
        c.StringRef(s.name);
        c.I32(s.sprite);
        c.I32(s.x);
        c.I32(s.y);
        c.F32(s.scaleX);
        c.F32(s.scaleY);
        c.U32(s.colour);
        c.F32(s.imageSpeed);
        c.I32(s.speedType);
        c.F32(s.imageIndex);
        c.F32(s.angle);
      }
      c.PutLocalRef(lists + 8, c.Size());
      OffsetTable seqs(c, l.sequences.size(), "layer sequences");
      for (size_t i = 0; i < l.sequences.size(); ++i) {
        const LayerSequence& s = l.sequences[i];
        seqs.Here(c, i);
        c.StringRef(s.name);
        c.I32(s.sequence);
        c.I32(s.x);
        c.I32(s.y);
        c.F32(s.scaleX);
        c.F32(s.scaleY);
        c.U32(s.colour);
        c.F32(s.speedScale);
        c.I32(s.speedType);
        c.F32(s.headPosition);
        c.F32(s.angle);
      }
      break;
    }
    case LayerType::kTilemap:
      // The product is taken in 64 bits, as 65536 x 65536 would wrap to 0 in 32. The number of
      // cells is not stored; a reader has to derive it from width and height.
      if (uint64_t{l.tilemapWidth} * l.tilemapHeight != l.cells.size())
        throw GameDataError("layer " + l.name + ": tile map needs width x height cells");
      c.I32(l.tileSet);
      c.U32(l.tilemapWidth);
      c.U32(l.tilemapHeight);
      for (uint32_t cell : l.cells) c.U32(cell);
      break;
    case LayerType::kPath:
    // These two types consist of the common head alone.
    case LayerType::kEffect:
      break;
  }
}

// The head reserves the offset words for all lists and the lists follow it. The words are matched
// by position, so neither they nor the +4, +8 and +12 below can be changed alone.
void Builder::RoomRecord(ChunkWriter& c, const Room& r) {
  c.StringRef(r.name);
  WriteOptionalString(c, r.caption);
  c.I32(r.width);
  c.I32(r.height);
  c.I32(r.speed);
  c.Bool(r.persistent);
  c.U32(r.colour);
  c.Bool(r.showColour);
  c.I32(r.creationCode);
  c.U32(r.flags);
  uint32_t lists = c.Reserve(4);  // backgrounds, views, instances, tiles
  c.Bool(r.physics);
  c.Reserve(4);
  c.F32(r.gravityX);
  c.F32(r.gravityY);
  c.F32(r.pixelsToMetres);
  uint32_t layersWord = c.Reserve(1);
  uint32_t sequencesWord = c.Reserve(1);

  c.PutLocalRef(lists, c.Size());
  OffsetTable bgs(c, r.backgrounds.size(), "backgrounds");
  for (size_t i = 0; i < r.backgrounds.size(); ++i) {
    const RoomBackground& b = r.backgrounds[i];
    bgs.Here(c, i);
    c.Bool(b.visible);
    c.Bool(b.foreground);
    c.I32(b.index);
    c.I32(b.x);
    c.I32(b.y);
    c.Bool(b.tileH);
    c.Bool(b.tileV);
    c.I32(b.speedH);
    c.I32(b.speedV);
    c.Bool(b.stretch);
  }
  c.PutLocalRef(lists + 4, c.Size());
  OffsetTable views(c, r.views.size(), "views");
  for (size_t i = 0; i < r.views.size(); ++i) {
    const RoomView& v = r.views[i];
    views.Here(c, i);
    c.Bool(v.visible);
    // Thirteen words in file order, after the visible flag. The order of this list is the record's
    // layout.
    for (int32_t x : {v.viewX, v.viewY, v.viewW, v.viewH, v.portX, v.portY, v.portW, v.portH,
                      v.borderH, v.borderV, v.speedH, v.speedV, v.object})
      c.I32(x);
  }
  c.PutLocalRef(lists + 8, c.Size());
  OffsetTable insts(c, r.instances.size(), "instances");
  for (size_t i = 0; i < r.instances.size(); ++i) {
    const RoomInstance& n = r.instances[i];
    insts.Here(c, i);
    c.I32(n.x);
    c.I32(n.y);
    c.I32(n.object);
    c.I32(n.id);
    c.I32(n.creationCode);
    c.F32(n.scaleX);
    c.F32(n.scaleY);
    c.F32(n.imageSpeed);
    c.I32(n.imageIndex);
    c.U32(n.colour);
    c.F32(n.angle);
    c.I32(n.preCreateCode);
  }
  c.PutLocalRef(lists + 12, c.Size());
  OffsetTable tiles(c, r.tiles.size(), "tiles");
  for (size_t i = 0; i < r.tiles.size(); ++i) {
    tiles.Here(c, i);
    WriteTile(c, r.tiles[i]);
  }

  c.PutLocalRef(layersWord, c.Size());
  OffsetTable layers(c, r.layers.size(), "layers");
  for (size_t i = 0; i < r.layers.size(); ++i) {
    layers.Here(c, i);
    LayerRecord(c, r.layers[i]);
  }
  // Unlike the other lists this one is left out when empty, and its word then stays as reserved.
  // It also holds bare ids instead of a table of offsets.
  if (!r.sequences.empty()) {
    c.PutLocalRef(sequencesWord, c.Size());
    c.U32(Count(r.sequences.size(), "room sequences"));
    for (int32_t id : r.sequences) c.I32(id);
  }
}

ChunkWriter Builder::Rooms() {
  ChunkWriter c("ROOM");
  OffsetTable table(c, w_.rooms.size(), "rooms");
  for (size_t i = 0; i < w_.rooms.size(); ++i) {
    if (!w_.rooms[i]) continue;
    table.Here(c, i);
    RoomRecord(c, *w_.rooms[i]);
  }
  return c;
}

// There are no optional entries here, so entry i starts at 4 + 4 * count + 24 * i in the chunk.
// Run relies on that formula for references to page entries.
ChunkWriter Builder::PageEntries() {
  ChunkWriter c("TPAG");
  OffsetTable table(c, w_.texturePages.size(), "texture pages");
  for (size_t i = 0; i < w_.texturePages.size(); ++i) {
    const TexturePageEntry& e = w_.texturePages[i];
    table.Here(c, i);
    for (int16_t v : {e.srcX, e.srcY, e.srcWidth, e.srcHeight, e.dstX, e.dstY, e.dstWidth,
                      e.dstHeight, e.fullWidth, e.fullHeight, e.texture})
      c.I16(v);
    // Pads the eleven 16-bit values, 22 bytes, to the stride of 24.
    c.U16(0);
  }
  return c;
}

// Writes the bytecode and records where each entry's bytes ended up. The old format puts the bytes
// inside each record; the new one lists the records first and lets several of them point at the
// same bytes.
ChunkWriter Builder::Code() {
  ChunkWriter c("CODE");
  const auto& entries = w_.code;
  const size_t n = entries.size();
  blobAt_.assign(n, 0);
  blobLen_.assign(n, 0);

  // Follows shareWith to the entry that owns the bytes: if 2 shares with 1 and 1 with 0, the root
  // of 2 is 0. A walk longer than the number of entries means a cycle, and that throws just like
  // an index out of range.
  auto root = [&](size_t i) {
    size_t r = i;
    for (size_t hops = 0; entries[r].shareWith >= 0; ++hops) {
      if (static_cast<size_t>(entries[r].shareWith) >= n || hops > n)
        throw GameDataError("code entry " + entries[i].name + " shares missing bytecode");
      r = static_cast<size_t>(entries[r].shareWith);
    }
    return r;
  };

  OffsetTable table(c, n, "code entries");
  // Here the bytes have to follow their own record, so there is no offset that could point to
  // another entry's bytecode.
  if (!NewCodeFormat()) {
    for (size_t i = 0; i < n; ++i) {
      if (entries[i].shareWith >= 0)
        throw GameDataError("shared bytecode needs a header version above 14");
      table.Here(c, i);
      c.StringRef(entries[i].name);
      c.U32(Count(entries[i].bytecode.size(), "bytecode bytes"));
      // Taken after the length word, so positions count from the first instruction and not from
      // the record.
      blobAt_[i] = c.Size();
      blobLen_[i] = static_cast<uint32_t>(entries[i].bytecode.size());
      c.Raw(entries[i].bytecode);
      c.Align();
    }
    return c;
  }

  // Holds the position of each record's offset word. Three passes are needed: records, then
  // bytecode of the owners, then lengths and offsets once all positions are known.
  std::vector<uint32_t> relWord(n);
  for (size_t i = 0; i < n; ++i) {
    const CodeEntry& e = entries[i];
    table.Here(c, i);
    c.StringRef(e.name);
    c.Reserve(1);  // length, once the bytecode is placed
    c.U16(e.locals);
    // 13 bits of argument count and 3 bits of flags share one half-word: 2 arguments and flags 1
    // give 0x2002.
    c.U16(static_cast<uint16_t>((e.args & 0x1FFF) | ((e.flags & 7) << 13)));
    relWord[i] = c.Reserve(1);
    c.U32(e.start);
  }
  for (size_t i = 0; i < n; ++i) {
    // Only owners add bytes; an entry that shares gets its position from its root in the next
    // pass.
    if (entries[i].shareWith >= 0) continue;
    blobAt_[i] = c.Size();
    blobLen_[i] = Count(entries[i].bytecode.size(), "bytecode bytes");
    c.Raw(entries[i].bytecode);
    c.Align();
  }
  // Copying the root's position and length also lets references made through a sharing entry
  // resolve to the shared bytes. For an owner the root is the entry itself.
  for (size_t i = 0; i < n; ++i) {
    size_t r = root(i);
    blobAt_[i] = blobAt_[r];
    blobLen_[i] = blobLen_[r];
    // The offset word lies 12 bytes into the record, behind the name, the length and two
    // half-words. The 12 has to change if a field is added before it.
    uint32_t entryAt = relWord[i] - 12;
    c.PutU32(entryAt + 4, blobLen_[i]);
    // The offset counts from this word itself, so the chunk's place in the file cancels out and no
    // relocation is needed. With a single entry the word is at 20 and the bytes at 28, so it holds
    // 8.
    c.PutU32(relWord[i], static_cast<uint32_t>(static_cast<int64_t>(blobAt_[i]) - relWord[i]));
  }
  return c;
}

// Valid only after Code has run. It fails when the code entry does not exist, so patching is kept
// inside the CODE payload.
uint32_t Builder::RefPosition(const CodeRef& ref) const {
  if (ref.code >= blobAt_.size())
    throw GameDataError("reference to code entry " + std::to_string(ref.code) + " which does not exist");
  // The instruction word and the operand after it must both fit: in 12 bytes of code a reference
  // at 4 is accepted and one at 8 is not. The 64-bit sum cannot wrap for large values.
  if (ref.at % 4 != 0 || uint64_t{ref.at} + 8 > blobLen_[ref.code])
    throw GameDataError("reference at byte " + std::to_string(ref.at) + " of code entry " +
                        std::to_string(ref.code) + " has no operand word there");
  return blobAt_[ref.code] + ref.at;
}

// Links the references in list order with distances from one instruction to the next: positions
// 100, 140 and 180 store 40, 40 and 0. It changes the CODE chunk in place, so it has to run before
// Run copies that chunk out.
void Builder::PatchChain(const std::vector<CodeRef>& refs, bool variable) {
  // The reader walks the chain by adding each operand's old value (the low
  // bits of a variable operand) to the current reference; the last distance
  // is never read.
  std::vector<uint8_t>& bytes = code_->MutableBytes();
  const bool newFormat = NewCodeFormat();
  // A variable operand keeps its top 4 bits in the new format and its top 3 in the old one; a
  // function operand is replaced whole. In the new format 0xA0000000 with a distance of 40 becomes
  // 0xA0000028.
  const uint32_t lowMask = variable ? (newFormat ? 0x0FFFFFFFu : 0x1FFFFFFFu) : 0xFFFFFFFFu;
  for (size_t k = 0; k < refs.size(); ++k) {
    uint32_t here = RefPosition(refs[k]);
    uint32_t distance = k + 1 < refs.size() ? RefPosition(refs[k + 1]) - here : 0;
    uint32_t operand = GetLE32(bytes, here + 4);
    PutLE32(bytes, here + 4, (operand & ~lowMask) | (distance & lowMask));
  }
}

// The new format opens with three totals and adds a kind and an id to each record. Neither format
// stores the number of records.
ChunkWriter Builder::Variables() {
  ChunkWriter c("VARI");
  const bool newFormat = NewCodeFormat();
  if (newFormat) {
    int32_t globals = 0, instances = 0, maxLocals = 0;
    // Kind -5 counts as global and all other kinds as instance variables. Totals set by the caller
    // replace the counted ones.
    for (const auto& v : w_.variables) (v.kind == -5 ? globals : instances)++;
    for (const auto& l : w_.localNames)
      maxLocals = std::max(maxLocals, static_cast<int32_t>(l.names.size()));
    c.I32(w_.variableCounts.globals.value_or(globals));
    c.I32(w_.variableCounts.instances.value_or(instances));
    c.I32(w_.variableCounts.maxLocals.value_or(maxLocals));
  }
  for (const auto& v : w_.variables) {
    c.StringRef(v.name);
    if (newFormat) {
      c.I32(v.kind);
      c.I32(v.id);
    }
    c.U32(Count(v.refs.size(), "references"));
    if (v.refs.empty()) {
      c.U32(0);
    } else {
      // Points to the instruction that holds the first reference, in both formats. From there a
      // reader needs the count and the patched distances to find the others.
      c.ChunkRef("CODE", RefPosition(v.refs.front()));
      PatchChain(v.refs, true);
    }
  }
  return c;
}

// The old format is just the bare records, without a leading count and without the lists of local
// names.
ChunkWriter Builder::Functions() {
  ChunkWriter c("FUNC");
  const bool newFormat = NewCodeFormat();
  if (newFormat) c.U32(Count(w_.functions.size(), "functions"));
  for (const auto& f : w_.functions) {
    c.StringRef(f.name);
    c.U32(Count(f.refs.size(), "references"));
    if (f.refs.empty()) {
      c.U32(0);
    } else {
      // The new format names the operand word itself, the old one the
      // instruction before it.
      c.ChunkRef("CODE", RefPosition(f.refs.front()) + (newFormat ? 4 : 0));
      // The distances run from instruction to instruction in both formats, whichever word the
      // first address names.
      PatchChain(f.refs, false);
    }
  }
  if (newFormat) {
    c.U32(Count(w_.localNames.size(), "local-name lists"));
    for (const auto& l : w_.localNames) {
      c.U32(Count(l.names.size(), "locals"));
      c.StringRef(l.function);
      for (size_t i = 0; i < l.names.size(); ++i) {
        // The index of a local is its position in the list, so the order of names matters.
        c.U32(static_cast<uint32_t>(i));
        c.StringRef(l.names[i]);
      }
    }
  }
  return c;
}

// All records come first and the image data follows in a second pass, so the records stay together
// at the front of the chunk.
ChunkWriter Builder::Textures() {
  ChunkWriter c("TXTR");
  OffsetTable table(c, w_.textures.size(), "textures");
  std::vector<uint32_t> dataWord(w_.textures.size());
  for (size_t i = 0; i < w_.textures.size(); ++i) {
    const Texture& t = w_.textures[i];
    table.Here(c, i);
    c.U32(t.flags);
    c.U32(t.mipCount);
    c.U32(Count(t.data.size(), "texture bytes"));
    c.U32(t.width);
    c.U32(t.height);
    c.U32(t.groupPage);
    dataWord[i] = c.Reserve(1);
  }
  for (size_t i = 0; i < w_.textures.size(); ++i) {
    // A texture without data keeps its record with a length of 0, and its data word stays as
    // reserved.
    if (w_.textures[i].data.empty()) continue;
    c.PutLocalRef(dataWord[i], c.Size());
    c.Raw(w_.textures[i].data);
    c.Align();
  }
  return c;
}

ChunkWriter Builder::Fonts() {
  ChunkWriter c("FONT");
  const bool current = w_.header.version > kOldFontFormatUpTo;
  OffsetTable table(c, w_.fonts.size(), "fonts");
  for (size_t i = 0; i < w_.fonts.size(); ++i) {
    if (!w_.fonts[i]) continue;
    const Font& f = *w_.fonts[i];
    table.Here(c, i);
    c.StringRef(f.name);
    WriteOptionalString(c, f.faceName);
    // The older format has a whole number here, so a size of 12.5 is stored as 12.
    if (current) c.F32(f.size); else c.I32(static_cast<int32_t>(f.size));
    c.Bool(f.bold);
    c.Bool(f.italic);
    // Packs the first character in the low half, the charset in the third byte and antialias plus
    // one in the top byte. First 32, charset 1 and antialias 3 give 0x04010020. The added one
    // keeps a value of 0 apart from a negative one, which leaves the byte zero.
    uint32_t range = f.first | uint32_t{f.charset} << 16;
    if (f.antialias >= 0) range |= static_cast<uint32_t>(f.antialias + 1) << 24;
    c.U32(range);
    c.U32(f.last);
    // A negative index means no page entry and becomes a zero word; a relocation for it would fail
    // the range check in Run.
    if (f.pageEntry >= 0) c.PageEntryRef(static_cast<uint32_t>(f.pageEntry)); else c.U32(0);
    c.F32(f.scaleX);
    c.F32(f.scaleY);
    if (current) {
      c.I32(f.ascenderOffset);
      c.I32(f.ascender);
    }
    OffsetTable glyphs(c, f.glyphs.size(), "glyphs");
    for (size_t g = 0; g < f.glyphs.size(); ++g) {
      const FontGlyph& glyph = f.glyphs[g];
      glyphs.Here(c, g);
      // A glyph takes 16 bytes plus 4 for each kerning pair, so glyph records differ in length and
      // are reached through the table.
      c.U16(glyph.ch);
      for (int16_t v : {glyph.x, glyph.y, glyph.w, glyph.h, glyph.shift, glyph.offset}) c.I16(v);
      c.I16(static_cast<int16_t>(Count(glyph.kerning.size(), "kerning pairs")));
      for (const auto& [other, amount] : glyph.kerning) {
        c.I16(other);
        c.I16(amount);
      }
    }
  }
  return c;
}

ChunkWriter Builder::Sequences() {
  ChunkWriter c("SEQN");
  // Because of this word the offset table starts at 4 in the chunk instead of 0.
  c.U32(1);  // a version word the runner does not read
  OffsetTable table(c, w_.sequences.size(), "sequences");
  for (size_t i = 0; i < w_.sequences.size(); ++i) {
    if (!w_.sequences[i]) continue;
    table.Here(c, i);
    WriteSequenceRecord(c, *w_.sequences[i]);
  }
  return c;
}

ChunkWriter Builder::AnimCurves() {
  ChunkWriter c("ACRV");
  c.U32(1);  // a version word the runner does not read
  OffsetTable table(c, w_.animCurves.size(), "animation curves");
  for (size_t i = 0; i < w_.animCurves.size(); ++i) {
    if (!w_.animCurves[i]) continue;
    table.Here(c, i);
    // A curve in this chunk has a name ahead of the zero word, unlike one embedded in a track.
    WriteOptionalString(c, w_.animCurves[i]->name);
    c.U32(0);
    WriteCurveChannels(c, *w_.animCurves[i]);
  }
  return c;
}

ChunkWriter Builder::TextureGroups() {
  ChunkWriter c("TGIN");
  c.U32(w_.textureGroupVersion);
  OffsetTable table(c, w_.textureGroups.size(), "texture groups");
  for (size_t i = 0; i < w_.textureGroups.size(); ++i) {
    const TextureGroup& g = w_.textureGroups[i];
    table.Here(c, i);
    c.StringRef(g.name);
    WriteOptionalString(c, g.folder);
    WriteOptionalString(c, g.extension);
    c.I32(g.loadType);
    const uint32_t lists = c.Reserve(5);
    // The order of this array decides which reserved word belongs to which list. Empty lists are
    // written too, as a zero count.
    const std::vector<int32_t>* kLists[] = {&g.textures, &g.sprites, &g.spines, &g.fonts, &g.tilesets};
    for (size_t l = 0; l < std::size(kLists); ++l) {
      c.PutLocalRef(lists + 4 * static_cast<uint32_t>(l), c.Size());
      c.U32(Count(kLists[l]->size(), "group list entries"));
      for (int32_t v : *kLists[l]) c.I32(v);
    }
  }
  return c;
}

// Has no offset table: each image is a pair of words, a name and a page entry reference.
ChunkWriter Builder::EmbeddedImages() {
  ChunkWriter c("EMBI");
  c.U32(w_.embeddedImageVersion);
  c.U32(Count(w_.embeddedImages.size(), "embedded images"));
  for (const EmbeddedImage& e : w_.embeddedImages) {
    c.StringRef(e.name);
    c.PageEntryRef(e.pageEntry);
  }
  return c;
}

// Writes two kinds of record after a common head: a plain one for a negative version, and one that
// begins with -1 and a version. Optional parts go behind the body and are reached through offset
// words.
ChunkWriter Builder::Sprites() {
  ChunkWriter c("SPRT");
  const bool secondGeneration = w_.header.majorVersion > 1;
  OffsetTable table(c, w_.sprites.size(), "sprites");
  auto frames = [&](const Sprite& s) {
    // A negative frame becomes a zero word and is not skipped, so the frame count and the later
    // frame numbers stay right.
    for (int32_t f : s.frames)
      if (f >= 0) c.PageEntryRef(static_cast<uint32_t>(f)); else c.U32(0);
  };
  // The masks follow each other without padding; only the end of the whole block is aligned.
  auto masks = [&](const Sprite& s) {
    c.U32(Count(s.masks.size(), "masks"));
    for (const auto& m : s.masks) c.Raw(m);
    c.Align();
  };
  for (size_t i = 0; i < w_.sprites.size(); ++i) {
    if (!w_.sprites[i]) continue;
    const Sprite& s = *w_.sprites[i];
    table.Here(c, i);
    c.StringRef(s.name);
    for (int32_t v : {s.width, s.height, s.bboxLeft, s.bboxRight, s.bboxBottom, s.bboxTop}) c.I32(v);
    c.Bool(s.transparent);
    c.Bool(s.smooth);
    c.Bool(s.preload);
    for (int32_t v : {s.bboxMode, s.collisionKind, s.xorigin, s.yorigin}) c.I32(v);
    const uint32_t frameCount = Count(s.frames.size(), "frames");
    if (s.version < 0) {
      // Puts a zero word in front of the real frame count, so this variant is one word longer than
      // the usual plain record.
      if (secondGeneration && s.zeroFrameCount) c.U32(0);
      c.U32(frameCount);
      frames(s);
      masks(s);
      continue;
    }
    // Takes the place of the frame count in the plain record. Count keeps real counts below 2^31,
    // so none of them can be read as -1.
    c.I32(-1);
    c.I32(s.version);
    c.I32(s.kind);
    uint32_t sequenceWord = 0, nineSliceWord = 0;
    // Record whether the offset words exist. Sequences need version 2 and nine-slice data version
    // 3, so a sequence set on a version 1 sprite is not written.
    bool hasSequenceWord = false, hasNineSliceWord = false;
    if (secondGeneration) {
      c.F32(s.playbackSpeed);
      c.I32(s.playbackSpeedType);
      if (s.version >= 2) sequenceWord = c.Reserve(1), hasSequenceWord = true;
      if (s.version >= 3) nineSliceWord = c.Reserve(1), hasNineSliceWord = true;
    }
    if (s.kind == 0) {
      if (secondGeneration) {
        c.U32(frameCount);
        frames(s);
      }
      masks(s);
    } else if (s.kind == 1 && s.vector) {
      c.I32(s.vector->version);
      // From vector version 8 on, frames precede the vector data.
      if (s.vector->version >= 8) {
        c.U32(frameCount);
        frames(s);
      }
      c.Raw(WriteVectorData(*s.vector));
    } else {
      // Takes the other kinds, and kind 1 without vector data. The body is copied as supplied by
      // the caller, with no length in front.
      c.Raw(s.body);
      c.Align();
    }
    // The sequence offset names a word that the record follows.
    if (hasSequenceWord && s.sequence) {
      c.PutLocalRef(sequenceWord, c.Size());
      c.U32(1);
      WriteSequenceRecord(c, *s.sequence);
    }
    // Written after the sequence, whose record varies in length, so the offset is known only at
    // this point.
    if (hasNineSliceWord && s.nineSlice) {
      c.PutLocalRef(nineSliceWord, c.Size());
      const SpriteNineSlice& n = *s.nineSlice;
      for (int32_t v : {n.left, n.top, n.right, n.bottom}) c.I32(v);
      c.Bool(n.enabled);
      for (int32_t mode : n.tileModes) c.I32(mode);
    }
  }
  return c;
}

ChunkWriter Builder::Backgrounds() {
  ChunkWriter c("BGND");
  const bool secondGeneration = w_.header.majorVersion > 1;
  OffsetTable table(c, w_.backgrounds.size(), "backgrounds");
  for (size_t i = 0; i < w_.backgrounds.size(); ++i) {
    if (!w_.backgrounds[i]) continue;
    const Background& b = *w_.backgrounds[i];
    table.Here(c, i);
    c.StringRef(b.name);
    c.Bool(b.transparent);
    c.Bool(b.smooth);
    c.Bool(b.preload);
    if (b.pageEntry >= 0) c.PageEntryRef(static_cast<uint32_t>(b.pageEntry)); else c.U32(0);
    // The record ends here for first-generation data, and after the version word for tile sets
    // below version 2. Its length therefore depends on the header as well as on the background.
    if (!secondGeneration) continue;
    c.I32(b.tileSetVersion);
    if (b.tileSetVersion < 2) continue;
    for (int32_t v : {b.tileWidth, b.tileHeight, b.outputBorderX, b.outputBorderY, b.tileColumns, b.framesPerTile,
                      b.tileCount, 0})
      c.I32(v);
    c.U64(static_cast<uint64_t>(b.frameTime));
    // The ids are written without a count of their own.
    for (int32_t id : b.tileIds) c.I32(id);
  }
  return c;
}

ChunkWriter Builder::Shaders() {
  ChunkWriter c("SHDR");
  OffsetTable table(c, w_.shaders.size(), "shaders");
  for (size_t i = 0; i < w_.shaders.size(); ++i) {
    if (!w_.shaders[i]) continue;
    const Shader& s = *w_.shaders[i];
    // Without this check a plain shader with that bit set would be read as having a version and
    // more fields behind its attributes.
    if (s.type & 0x80000000u) throw GameDataError("shader type uses bit 31, which marks the extended record");
    table.Here(c, i);
    c.StringRef(s.name);
    const bool extended = s.version >= 0;
    c.U32(s.type | (extended ? 0x80000000u : 0u));
    for (const auto& source : s.sources) WriteOptionalString(c, source);
    c.U32(Count(s.attributes.size(), "shader attributes"));
    for (const auto& attribute : s.attributes) WriteOptionalString(c, attribute);
    if (!extended) continue;
    c.I32(s.version);
    // Offsets of bytes that follow the record, filled once they are written.
    std::vector<std::pair<uint32_t, const std::vector<uint8_t>*>> later;
    // Each block has an offset word and a length in the record, while the bytes go behind it. The
    // pointers kept in later refer to the shader's own vectors, which outlive the loop.
    if (s.version >= 1) {
      for (const auto& block : s.blocks) {
        later.emplace_back(c.Reserve(1), &block);
        c.U32(Count(block.size(), "shader block bytes"));
      }
    }
    // The two extra blocks have offset words with a zero word between them, and no length is
    // stored for either.
    if (s.version >= 2) {
      later.emplace_back(c.Reserve(1), &s.extra[0]);
      c.U32(0);
      later.emplace_back(c.Reserve(1), &s.extra[1]);
    }
    for (const auto& [word, bytes] : later) {
      // An empty block gets no offset and no padding, so its word stays as reserved.
      if (bytes->empty()) continue;
      c.PutLocalRef(word, c.Size());
      c.Raw(*bytes);
      c.Align();
    }
  }
  return c;
}

ChunkWriter Builder::EffectDefinitions() {
  ChunkWriter c("FEDS");
  c.U32(1);
  OffsetTable table(c, w_.effects.size(), "effect definitions");
  for (size_t i = 0; i < w_.effects.size(); ++i) {
    if (!w_.effects[i]) continue;
    table.Here(c, i);
    WriteOptionalString(c, w_.effects[i]->name);
    WriteOptionalString(c, w_.effects[i]->json);
  }
  return c;
}

// Each sound takes nine words, three of them fixed at zero. The zeros hold the later fields at
// their offsets and cannot be dropped.
ChunkWriter Builder::Sounds() {
  ChunkWriter c("SOND");
  OffsetTable table(c, w_.sounds.size(), "sounds");
  for (size_t i = 0; i < w_.sounds.size(); ++i) {
    if (!w_.sounds[i]) continue;
    const Sound& s = *w_.sounds[i];
    table.Here(c, i);
    c.StringRef(s.name);
    c.I32(s.kind);
    c.U32(0);
    WriteOptionalString(c, s.fileName);
    c.U32(0);
    c.F32(s.volume);
    c.U32(0);
    c.I32(s.group);
    c.I32(s.audioIndex);
  }
  return c;
}

ChunkWriter Builder::Tags() {
  ChunkWriter c("TAGS");
  c.U32(w_.tagsVersion);
  // Each text once: the records name the same strings as the list.
  std::vector<std::string> texts;
  // Keeps the first appearance of each text and drops empty ones. A list of a and b plus an asset
  // tagged b, empty and c gives a, b, c.
  auto note = [&](const std::string& text) {
    if (!text.empty() && std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(text);
  };
  for (const std::string& t : w_.tagTexts) note(t);
  for (const AssetTags& a : w_.assetTags)
    for (const std::string& t : a.tags) note(t);
  c.U32(Count(texts.size(), "tag texts"));
  for (const std::string& t : texts) c.StringRef(t);
  OffsetTable table(c, w_.assetTags.size(), "tagged assets");
  for (size_t i = 0; i < w_.assetTags.size(); ++i) {
    const AssetTags& a = w_.assetTags[i];
    table.Here(c, i);
    // The kind goes in the top byte and the index in the low 24 bits: kind 2 and index 5 give
    // 0x02000005.
    c.U32((static_cast<uint32_t>(a.kind) << 24) | (static_cast<uint32_t>(a.index) & 0xFFFFFFu));
    c.U32(Count(a.tags.size(), "tags of an asset"));
    for (const std::string& t : a.tags) {
      // An empty tag was left out of the list above but still counts for its asset, so it takes a
      // zero word here.
      if (t.empty())
        c.U32(0);
      else
        c.StringRef(t);
    }
  }
  return c;
}

// Run calls this whenever the optional list is set, so a list that is set but empty still produces
// a chunk with a zero count. The list must be set, as it is dereferenced without a test.
ChunkWriter Builder::AudioGroups() {
  ChunkWriter c("AGRP");
  OffsetTable table(c, w_.audioGroups->size(), "audio groups");
  for (size_t i = 0; i < w_.audioGroups->size(); ++i) {
    table.Here(c, i);
    c.StringRef((*w_.audioGroups)[i]);
  }
  return c;
}

// A string is its length, its bytes and a closing zero that the length does not count: abc takes 4
// + 3 + 1 = 8 bytes. The table points to the length word, while references from other chunks point
// to the text, 4 bytes further.
ChunkWriter Builder::Strings(const std::vector<std::string>& texts, std::vector<uint32_t>& at) {
  ChunkWriter c("STRG");
  OffsetTable table(c, texts.size(), "strings");
  at.resize(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    at[i] = table.Here(c, i);
    c.U32(Count(texts[i].size(), "string bytes"));
    c.Raw(std::span(reinterpret_cast<const uint8_t*>(texts[i].data()), texts[i].size()));
    c.U8(0);
    c.Align();
  }
  return c;
}

std::vector<uint8_t> Builder::Run(const std::vector<std::string>& pinned,
                                  const std::vector<std::unique_ptr<ChunkWriter>>& custom,
                                  const std::string& formTag) {
  if (formTag.size() != 4 || w_.header.tag.size() != 4)
    throw GameDataError("file and header tags must have four letters");

  std::vector<ChunkWriter> own;
  // At most 30 chunks are added below, so the vector does not reallocate. That matters because
  // code_ points at one of its elements while more are being added.
  own.reserve(32);
  own.push_back(Header());
  own.push_back(Options());
  // From here on a chunk is left out when it has no records, whereas the header and options chunks
  // are written in all cases.
  if (!w_.languages.empty() || !w_.languageStrings.empty()) own.push_back(Languages());
  if (!w_.extensions.empty()) own.push_back(Extensions());
  if (!w_.scripts.empty()) own.push_back(Scripts());
  if (!w_.globalScripts.empty()) own.push_back(CodeIndexList("GLOB", w_.globalScripts));
  if (!w_.timelines.empty()) own.push_back(Timelines());
  if (!w_.paths.empty()) own.push_back(Paths());
  if (!w_.objects.empty()) own.push_back(Objects());
  if (!w_.rooms.empty()) own.push_back(Rooms());
  if (!w_.texturePages.empty()) own.push_back(PageEntries());
  // Must stay ahead of Variables and Functions, which need the positions found by Code.
  if (!w_.code.empty()) {
    own.push_back(Code());
    code_ = &own.back();
  }
  if (!w_.variables.empty()) {
    // Names without references are fine without code. References are not, since there would be no
    // bytes to locate or patch.
    if (!code_ && std::any_of(w_.variables.begin(), w_.variables.end(),
                              [](const Variable& v) { return !v.refs.empty(); }))
      throw GameDataError("variable references need code entries");
    own.push_back(Variables());
  }
  if (!w_.functions.empty() || !w_.localNames.empty()) {
    if (!code_ && std::any_of(w_.functions.begin(), w_.functions.end(),
                              [](const Function& f) { return !f.refs.empty(); }))
      throw GameDataError("function references need code entries");
    own.push_back(Functions());
  }
  if (!w_.features.empty()) own.push_back(Features());
  if (!w_.gameEndScripts.empty()) own.push_back(CodeIndexList("HVEN", w_.gameEndScripts));
  if (!w_.textures.empty()) own.push_back(Textures());
  if (!w_.fonts.empty()) own.push_back(Fonts());
  if (!w_.animCurves.empty()) own.push_back(AnimCurves());
  if (!w_.sequences.empty()) own.push_back(Sequences());
  if (!w_.textureGroups.empty()) own.push_back(TextureGroups());
  if (!w_.embeddedImages.empty()) own.push_back(EmbeddedImages());
  if (!w_.sprites.empty()) own.push_back(Sprites());
  if (!w_.backgrounds.empty()) own.push_back(Backgrounds());
  if (!w_.shaders.empty()) own.push_back(Shaders());
  if (!w_.effects.empty()) own.push_back(EffectDefinitions());
  if (!w_.sounds.empty()) own.push_back(Sounds());
  if (w_.audioGroups) own.push_back(AudioGroups());
  if (!w_.audio.empty()) own.push_back(AudioEntriesChunk(w_.audio, true));
  if (!w_.tagTexts.empty() || !w_.assetTags.empty()) own.push_back(Tags());

  // Holds pointers into own and custom, so sorting moves no chunk data and code_ stays valid.
  std::vector<const ChunkWriter*> order;
  for (const auto& c : own) order.push_back(&c);
  for (const auto& c : custom) order.push_back(c.get());

  // Strings in order of first use; texts interned by the caller keep their
  // indices at the front.
  std::vector<std::string> texts(pinned);
  std::map<std::string, uint32_t, std::less<>> index;
  // For a text that occurs twice, emplace keeps the first index.
  for (size_t i = 0; i < texts.size(); ++i) index.emplace(texts[i], static_cast<uint32_t>(i));
  // Runs before the sort, so strings are numbered in the order the chunks were built and not in
  // file order. The map makes all uses of a text share one entry.
  for (const ChunkWriter* c : order)
    for (const Reloc& r : c->Relocs())
      if (r.kind == RelocKind::kString && !index.count(r.text)) {
        index.emplace(r.text, Count(texts.size(), "strings"));
        texts.push_back(r.text);
      }
  std::vector<uint32_t> stringAt;
  // Built last, when all texts are known. The chunk refers to no strings itself, so it cannot add
  // new ones.
  ChunkWriter strings = Strings(texts, stringAt);
  order.push_back(&strings);

  // Has to be stable: chunks of equal rank, such as custom ones with unlisted tags, would
  // otherwise have no defined order.
  std::stable_sort(order.begin(), order.end(), [](const ChunkWriter* a, const ChunkWriter* b) {
    return ChunkRank(a->Tag()) < ChunkRank(b->Tag());
  });

  std::vector<uint64_t> base(order.size());
  uint64_t pos = 8;
  for (size_t i = 0; i < order.size(); ++i) {
    // Position of the payload, behind the chunk's tag and size. The first payload is at 16; if it
    // has 100 bytes, the next chunk begins at 116 and its payload at 124.
    base[i] = pos + 8;
    uint64_t size = order[i]->Size();
    // The copy loop below repeats this rounding. Both must agree, or the positions used for
    // relocations would not match the bytes written.
    if (order[i]->padToFour) size = (size + 3) & ~uint64_t{3};
    pos += 8 + size;
  }
  // Positions are summed in 64 bits, so a file that is too large is noticed here and not wrapped
  // when offsets are cut to 32 bits.
  if (pos > std::numeric_limits<uint32_t>::max()) throw GameDataError("file larger than 4 GB");

  auto chunkBase = [&](std::string_view tag, size_t self) -> uint64_t {
    // An empty tag stands for the chunk that holds the relocation. For a named tag the first chunk
    // in file order is taken.
    if (tag.empty()) return base[self];
    for (size_t i = 0; i < order.size(); ++i)
      if (order[i]->Tag() == tag) return base[i];
    throw GameDataError("reference into missing chunk " + std::string(tag));
  };
  // Text of string i starts after its length word.
  uint64_t strgBase = chunkBase("STRG", 0);
  // Adds 4 to skip the length word, so the reference lands on the first character.
  auto stringOffset = [&](uint32_t i) { return strgBase + stringAt[i] + 4; };

  std::vector<uint8_t> out;
  out.reserve(pos);
  out.insert(out.end(), formTag.begin(), formTag.end());
  out.resize(8);
  // The size leaves out the form tag and the size word itself.
  PutLE32(out, 4, static_cast<uint32_t>(pos - 8));
  for (size_t i = 0; i < order.size(); ++i) {
    const ChunkWriter& c = *order[i];
    if (c.Tag().size() != 4) throw GameDataError("chunk tag must have four letters: " + c.Tag());
    out.insert(out.end(), c.Tag().begin(), c.Tag().end());
    uint64_t size = c.Size();
    if (c.padToFour) size = (size + 3) & ~uint64_t{3};
    out.resize(out.size() + 4);
    PutLE32(out, out.size() - 4, static_cast<uint32_t>(size));
    out.insert(out.end(), c.Bytes().begin(), c.Bytes().end());
    // Fills the padding with zeros. Without padding the length is already right and this changes
    // nothing.
    out.resize(base[i] + size, 0);
    for (const Reloc& r : c.Relocs()) {
      uint64_t value = 0;
      switch (r.kind) {
        case RelocKind::kString:
          value = stringOffset(index.at(r.text));
          break;
        case RelocKind::kChunk:
          value = chunkBase(r.text, i) + r.offset;
          break;
        case RelocKind::kPageEntry:
          // The address is computed, not looked up, so an index past the end would give a
          // plausible offset outside the entries.
          if (r.target >= w_.texturePages.size())
            throw GameDataError("reference to texture page entry " + std::to_string(r.target) +
                                " which does not exist");
          // Skips the count, the offset table and the earlier entries. With 3 entries, target 2
          // lies 4 + 12 + 48 = 64 bytes into the chunk.
          value = chunkBase("TPAG", i) + 4 + 4 * w_.texturePages.size() +
                  uint64_t{kPageEntryStride} * r.target;
          break;
      }
      // Overwrites a word inside the payload just copied. The ChunkWriter itself keeps its
      // unresolved bytes.
      PutLE32(out, base[i] + r.at, static_cast<uint32_t>(value));
    }
  }
  return out;
}

}  // namespace

// Each call uses a new Builder, so no positions or patched bytecode carry over from an earlier
// build.
std::vector<uint8_t> GameDataWriter::Build() {
  Builder b(*this);
  return b.Run(m_pinned, m_custom, formTag);
}

// Build finishes before the file is opened, so records that make it throw leave an existing file
// untouched.
bool GameDataWriter::WriteFile(const std::string& path) { return WriteBytes(path, Build()); }

// A group file holds a single AUDO chunk behind a 16-byte start. The entry offsets are absolute
// and already include those 16 bytes, because no relocation step follows.
std::vector<uint8_t> BuildAudioGroupFile(const AudioEntries& entries) {
  constexpr uint32_t kChunkStart = 16;
  const ChunkWriter c = AudioEntriesChunk(entries, false, kChunkStart);
  std::vector<uint8_t> out(kChunkStart, 0);
  const char tag[] = "AUDO";
  // Copies four letters without the closing zero. The first eight bytes of the file stay zero.
  std::copy(tag, tag + 4, out.begin() + 8);
  PutLE32(out, 12, c.Size());
  out.insert(out.end(), c.Bytes().begin(), c.Bytes().end());
  return out;
}

// A length beyond the end returns a full copy instead of reading past the image.
std::vector<uint8_t> Truncate(const std::vector<uint8_t>& image, size_t length) {
  return std::vector<uint8_t>(image.begin(), image.begin() + std::min(length, image.size()));
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Buffered data may reach the disk only on closing, so a failed close counts as a failed write.
  // The file is closed even after a short write, and the partial file is left in place.
  ok = (std::fclose(f) == 0) && ok;
  return ok;
}

// Encodes the pixels as PNG. The values in the braces are matched to the members by position, so
// they depend on the order in which Texture declares them.
Texture Texture::FromPixels(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba, uint32_t flags,
                           uint32_t mipCount) {
  return Texture{flags, mipCount, width, height, 0, EncodePng(width, height, rgba)};
}

// Must match the runner's descrambling constants.
constexpr uint8_t kSkeletonScrambleSeed = 0x5B;
constexpr uint8_t kSkeletonScrambleAddend = 0x2D;

// Adds a running state to each byte, modulo 256. The state depends only on the position, not on
// the data, so subtracting the same sequence restores the bytes. It starts at 0x5B and continues
// with 0x58 and 0xB8; two bytes of 0x41 become 0x9C and 0x99.
void SkeletonScramble(uint8_t* bytes, size_t length)
{
  uint8_t state = kSkeletonScrambleSeed;
  for (size_t i = 0; i < length; ++i) {
    bytes[i] = uint8_t(bytes[i] + state);
    state = uint8_t(state * uint8_t(state + kSkeletonScrambleAddend));
  }
}

// Builds the body in one of two layouts chosen by subVersion. In both, the sizes of the json and
// the atlas come before the texts, so a reader knows where each ends.
std::vector<uint8_t> SkeletonBody(const SkeletonRecord& r)
{
  std::vector<uint8_t> out;
  auto word = [&](uint32_t v) {
    // Writes the lowest byte first on any host: 0x01020304 becomes 04 03 02 01.
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
  };
  auto text = [&](const std::string& t) {
    const size_t at = out.size();
    out.insert(out.end(), t.begin(), t.end());
    // Scrambles the copy in out, not the record. Each text is handled in its own call, so the
    // state starts from the seed again for the atlas.
    SkeletonScramble(out.data() + at, t.size());
  };
  word(r.subVersion);
  word(0);
  word(uint32_t(r.json.size()));
  word(uint32_t(r.atlas.size()));
  // This layout holds exactly one page, and its sizes come before the texts. Pages after the first
  // are not written; with no pages a default one with no bytes is used.
  if (r.subVersion <= 1) {
    const SkeletonPage none;
    const SkeletonPage& page = r.pages.empty() ? none : r.pages[0];
    word(uint32_t(page.bytes.size()));
    word(page.width);
    word(page.height);
    text(r.json);
    text(r.atlas);
    out.insert(out.end(), page.bytes.begin(), page.bytes.end());
    return out;
  }
  word(uint32_t(r.pages.size()));
  text(r.json);
  text(r.atlas);
  // Here each page has its sizes directly in front of its bytes, and the byte count comes last,
  // whereas the older layout puts it first.
  for (const SkeletonPage& page : r.pages) {
    word(page.width);
    word(page.height);
    word(uint32_t(page.bytes.size()));
    out.insert(out.end(), page.bytes.begin(), page.bytes.end());
  }
  return out;
}

}  // namespace gamedata

// Handed to GAMEDATA_RECORD_LISTS, which applies it with the word template as the first argument.
// It is undefined again right after this one use.
#define GAMEDATA_INSTANTIATE_LIST(T) GAMEDATA_LIST_MEMBERS(template, T)
GAMEDATA_RECORD_LISTS(GAMEDATA_INSTANTIATE_LIST)
#undef GAMEDATA_INSTANTIATE_LIST
