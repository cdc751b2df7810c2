// Writes the three games bench/vs_peer.sh runs through the shipped program, each
// the twin of a main.lua beside it, written with the game data writer and with
// events that are bytecode for the interpreter:
//   sprites.dat   10,000 draw_sprite calls of one 32 x 32 sprite at random places a frame;
//   rects.dat     2,000 filled 16 x 16 draw_rectangle calls and 200 draw_text calls at
//                 random places a frame;
//   bouncers.dat  1,000 instances whose step event moves them and bounces them off the
//                 room's edges and whose draw event draws their sprite (draw_self).
// Every game is one 800 x 600 room with vertical sync off and no frame limit; a clock
// instance counts the frames, reads get_timer at frame 30 and at frame 330, writes
// "fps <frames a second>" with show_debug_message and ends the game.
//
//   peer_games <folder>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "gamedata/GameDataWriter.h"
#include "support/vm_assembler.h"

namespace {

constexpr int kWidth = 800, kHeight = 600;
constexpr int kSpriteSide = 32;
constexpr int kUntimedFrames = 30, kTimedFrames = 300;

// Event kinds and the names their code entries take.
struct EventKind {
    int type, sub;
    const char* name;
};
constexpr EventKind kCreate{0, 0, "Create_0"}, kStep{3, 0, "Step_0"}, kDraw{8, 0, "Draw_0"};

// Bytecode written as text for the assembler; every built-in and variable it names is bound
// by the loader through the function and variable chunks, as in any game.
class Code {
public:
    explicit Code(gamedata::GameDataWriter& w) : m_writer(w) {}

    Code& Op(const std::string& line)
    {
        m_text += " " + line + "\n";
        return *this;
    }
    Code& Label(const std::string& name)
    {
        m_text += name + ":\n";
        return *this;
    }
    // A whole number pushed as a value, in the shortest form that holds it.
    Code& Int(int v)
    {
        return Op((v >= -32768 && v < 32768 ? "push.e " : "push.i ") + std::to_string(v)).Op("conv.i.v");
    }
    Code& Real(double v)
    {
        char text[64];
        std::snprintf(text, sizeof text, "push.d %.17g", v);
        return Op(text).Op("conv.d.v");
    }
    Code& Text(const std::string& text)
    {
        return Op("push.s " + std::to_string(m_writer.InternString(text))).Op("conv.s.v");
    }
    Code& Call(const std::string& name, int argc)
    {
        const std::string label = Next("c");
        m_calls[name].push_back(label);
        return Label(label).Op("call.i 0 " + std::to_string(argc));
    }
    // op is "push.v" or "pop.v.v"; scope "self" or "local".
    Code& Var(const std::string& op, const std::string& scope, const std::string& name)
    {
        const std::string label = Next("v");
        m_variables[name].push_back(label);
        if (scope == "local" && std::find(m_locals.begin(), m_locals.end(), name) == m_locals.end())
            m_locals.push_back(name);
        return Label(label).Op(op + " " + scope + ".#0");
    }
    Code& Get(const std::string& name) { return Var("push.v", "self", name); }
    Code& Set(const std::string& name) { return Var("pop.v.v", "self", name); }
    Code& GetLocal(const std::string& name) { return Var("push.v", "local", name); }
    Code& SetLocal(const std::string& name) { return Var("pop.v.v", "local", name); }

    // for (i = 0; i < count; ++i) body, with i a local.
    template <typename Body> Code& Repeat(int count, Body body)
    {
        const std::string top = Next("top"), done = Next("done");
        Int(0).SetLocal("i");
        Label(top).GetLocal("i").Op("push.i " + std::to_string(count)).Op("cmp.i.v LT").Op("bf " + done);
        body(*this);
        GetLocal("i").Op("push.e 1").Op("add.i.v").SetLocal("i").Op("b " + top);
        return Label(done);
    }

    // Adds the code entry as the event of the object and returns false when the text does not assemble.
    bool Finish(gamedata::Object& object, const EventKind& kind)
    {
        Op("exit.i");
        test_support::VMAssembler assembler({});
        const test_support::VMAssembled out = assembler.Assemble(m_text);
        if (!out.error.empty() || out.buffer == nullptr) {
            std::fprintf(stderr, "peer_games: %s %s: %s\n", object.name.c_str(), kind.name, out.error.c_str());
            return false;
        }
        const auto index = static_cast<uint32_t>(m_writer.code.size());
        gamedata::CodeEntry entry;
        entry.name = "hvl_Object_" + object.name + "_" + kind.name;
        entry.bytecode.assign(out.buffer->m_pCode, out.buffer->m_pCode + out.buffer->Written());
        entry.locals = static_cast<uint16_t>(m_locals.size());
        m_writer.code.push_back(entry);
        // The local names size the frame every call makes for its locals.
        if (!m_locals.empty()) m_writer.localNames.push_back({entry.name, m_locals});
        const auto at = [&](const std::string& label) {
            return gamedata::CodeRef{index, static_cast<uint32_t>(out.labels.at(label))};
        };
        for (const auto& [name, labels] : m_calls) {
            gamedata::Function& f = FunctionEntry(name);
            for (const std::string& label : labels) f.refs.push_back(at(label));
        }
        for (const auto& [name, labels] : m_variables) {
            gamedata::Variable& v = VariableEntry(name);
            for (const std::string& label : labels) v.refs.push_back(at(label));
        }
        object.events.push_back({kind.type, kind.sub, static_cast<int32_t>(index)});
        return true;
    }

private:
    std::string Next(const char* prefix) { return prefix + std::to_string(m_labels++); }
    gamedata::Function& FunctionEntry(const std::string& name)
    {
        for (gamedata::Function& f : m_writer.functions)
            if (f.name == name) return f;
        m_writer.functions.push_back({name, {}});
        return m_writer.functions.back();
    }
    gamedata::Variable& VariableEntry(const std::string& name)
    {
        for (gamedata::Variable& v : m_writer.variables)
            if (v.name == name) return v;
        m_writer.variables.push_back({name, -1, static_cast<int32_t>(m_writer.variables.size()), {}});
        return m_writer.variables.back();
    }

    gamedata::GameDataWriter& m_writer;
    std::string m_text;
    int m_labels = 0;
    std::map<std::string, std::vector<std::string>> m_calls;
    std::map<std::string, std::vector<std::string>> m_variables;
    std::vector<std::string> m_locals;
};

// The sprite both sides draw: an opaque amber disc on a clear square, its origin at the centre.
void AddDisc(gamedata::GameDataWriter& w)
{
    std::vector<uint8_t> rgba(size_t(kSpriteSide) * kSpriteSide * 4, 0);
    for (int y = 0; y < kSpriteSide; ++y)
        for (int x = 0; x < kSpriteSide; ++x) {
            const double dx = x + 0.5 - kSpriteSide / 2.0, dy = y + 0.5 - kSpriteSide / 2.0;
            if (std::sqrt(dx * dx + dy * dy) > kSpriteSide / 2.0) continue;
            uint8_t* p = &rgba[(size_t(y) * kSpriteSide + x) * 4];
            p[0] = 255, p[1] = 200, p[2] = 64, p[3] = 255;
        }
    w.textures.push_back(gamedata::Texture::FromPixels(kSpriteSide, kSpriteSide, rgba));
    gamedata::TexturePageEntry page;
    page.srcWidth = page.dstWidth = page.fullWidth = kSpriteSide;
    page.srcHeight = page.dstHeight = page.fullHeight = kSpriteSide;
    w.texturePages.push_back(page);
    gamedata::Sprite sprite;
    sprite.name = "spr_disc";
    sprite.width = sprite.height = kSpriteSide;
    sprite.bboxRight = sprite.bboxBottom = kSpriteSide - 1;
    sprite.xorigin = sprite.yorigin = kSpriteSide / 2;
    sprite.collisionKind = 0;
    sprite.frames = {0};
    w.sprites = {sprite};
}

// The window, the room and the clock every game has; the clock is object 0 and its
// instance the room's first. Its draw event, when draw is given, is the scene's drawing.
struct Game {
    gamedata::GameDataWriter w;
    gamedata::Object clock;
    std::vector<gamedata::Object> others;
    int instances = 1;
    int otherObject = -1;

    Game()
    {
        w.header.windowWidth = kWidth;
        w.header.windowHeight = kHeight;
        // Bit 1 of the window flags is vertical sync: off, so that a frame is shown at once.
        w.header.windowFlags &= ~2u;
        // The game timer's highest rate: no frame ever waits for its time.
        w.header.gameSpeed = 1000000.0f;
        clock.name = "obj_clock";
    }

    bool ClockEvents()
    {
        Code create(w);
        create.Int(0).Set("frames");
        Code step(w);
        step.Get("frames").Op("push.e 1").Op("add.i.v").Set("frames");
        step.Get("frames").Op("push.e " + std::to_string(kUntimedFrames)).Op("cmp.i.v EQ").Op("bf later");
        step.Call("get_timer", 0).Set("t0");
        step.Label("later").Get("frames").Op("push.i " + std::to_string(kUntimedFrames + kTimedFrames));
        step.Op("cmp.i.v EQ").Op("bf running");
        step.Text("fps ").Real(kTimedFrames * 1e6).Call("get_timer", 0).Get("t0").Op("sub.v.v").Op("div.v.v");
        step.Call("string", 1).Op("add.v.v").Call("show_debug_message", 1).Op("popz.v");
        step.Call("game_end", 0).Op("popz.v");
        step.Label("running");
        return create.Finish(clock, kCreate) && step.Finish(clock, kStep);
    }

    bool Write(const std::string& path)
    {
        w.objects = {clock};
        for (const gamedata::Object& o : others) w.objects.push_back(o);
        gamedata::Room room;
        room.name = "rm_scene";
        room.width = kWidth;
        room.height = kHeight;
        room.colour = 0x000000;
        gamedata::Layer layer;
        layer.name = "Instances";
        layer.id = 1;
        for (int i = 0; i < instances; ++i) {
            gamedata::RoomInstance instance;
            instance.object = i == 0 ? 0 : otherObject;
            instance.id = 100001 + i;
            room.instances.push_back(instance);
            layer.instances.push_back(instance.id);
        }
        room.layers = {layer};
        w.rooms = {room};
        if (!w.WriteFile(path)) {
            std::fprintf(stderr, "peer_games: cannot write %s\n", path.c_str());
            return false;
        }
        return true;
    }
};

bool Sprites(const std::string& path)
{
    Game g;
    AddDisc(g.w);
    Code draw(g.w);
    draw.Repeat(10000, [](Code& c) {
        c.Int(kHeight - 1).Call("irandom", 1).Int(kWidth - 1).Call("irandom", 1);
        c.Int(0).Int(0).Call("draw_sprite", 4).Op("popz.v");
    });
    return g.ClockEvents() && draw.Finish(g.clock, kDraw) && g.Write(path);
}

bool Rectangles(const std::string& path)
{
    Game g;
    Code draw(g.w);
    // Colours as the game gives them: red in the low byte.
    draw.Int(0x40C8FF).Call("draw_set_colour", 1).Op("popz.v");
    draw.Repeat(2000, [](Code& c) {
        // draw_rectangle(x, y, x + 15, y + 15, false): its corners are the outer pixels.
        c.Int(0).Int(kHeight - 1).Call("irandom", 1).SetLocal("y").Int(kWidth - 1).Call("irandom", 1).SetLocal("x");
        c.GetLocal("y").Op("push.e 15").Op("add.i.v").GetLocal("x").Op("push.e 15").Op("add.i.v");
        c.GetLocal("y").GetLocal("x").Call("draw_rectangle", 5).Op("popz.v");
    });
    draw.Int(0xFFFFFF).Call("draw_set_colour", 1).Op("popz.v");
    draw.Repeat(200, [](Code& c) {
        c.Text("Score 1234").Int(kHeight - 1).Call("irandom", 1).Int(kWidth - 1).Call("irandom", 1);
        c.Call("draw_text", 3).Op("popz.v");
    });
    return g.ClockEvents() && draw.Finish(g.clock, kDraw) && g.Write(path);
}

bool Bouncers(const std::string& path)
{
    Game g;
    AddDisc(g.w);
    gamedata::Object ball;
    ball.name = "obj_ball";
    ball.sprite = 0;
    // x, y at random in the room; vx, vy at random in [-4, 4).
    Code create(g.w);
    create.Int(kWidth).Call("random", 1).Set("x").Int(kHeight).Call("random", 1).Set("y");
    create.Int(8).Call("random", 1).Op("push.e 4").Op("sub.i.v").Set("vx");
    create.Int(8).Call("random", 1).Op("push.e 4").Op("sub.i.v").Set("vy");
    // x += vx; y += vy; a coordinate past an edge turns its speed round.
    Code step(g.w);
    const auto axis = [&step](const char* position, const char* speed, int limit) {
        const std::string turn = std::string("turn_") + position, kept = std::string("kept_") + position;
        step.Get(position).Get(speed).Op("add.v.v").Set(position);
        step.Get(position).Op("push.e 0").Op("cmp.i.v LT").Op("bt " + turn);
        step.Get(position).Op("push.i " + std::to_string(limit)).Op("cmp.i.v GT").Op("bf " + kept);
        step.Label(turn).Get(speed).Op("neg.v").Set(speed);
        step.Label(kept);
    };
    axis("x", "vx", kWidth);
    axis("y", "vy", kHeight);
    Code draw(g.w);
    draw.Call("draw_self", 0).Op("popz.v");
    if (!create.Finish(ball, kCreate) || !step.Finish(ball, kStep) || !draw.Finish(ball, kDraw)) return false;
    g.others = {ball};
    g.otherObject = 1;
    g.instances = 1 + 1000;
    return g.ClockEvents() && g.Write(path);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: peer_games <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    const bool ok = Sprites(folder + "/sprites.dat") && Rectangles(folder + "/rects.dat") &&
                    Bouncers(folder + "/bouncers.dat");
    return ok ? 0 : 1;
}
