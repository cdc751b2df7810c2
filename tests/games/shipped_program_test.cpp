// The shipped program, with the calculator's compiled code linked, on games of
// their own: a game written by the game data writer whose events are bytecode
// draws, reads back and saves known pixels and ends itself; the program runs
// that bytecode, wherever the game was named from, and still binds its
// compiled code to the calculator's own game.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Files/Graphics/Graphics_ImageDecode.h"
#include "gamedata/GameDataWriter.h"
#include "support/bytecode_program.h"
#include "support/one_drawer_game.h"
#include "support/spawn.h"
#include "support/temp_folder.h"
#include "support/zip_maker.h"

namespace shipped_program {
namespace {

constexpr int kSide = 64;
// Colours as the game gives them: red in the low byte.
constexpr double kRed = 0x0000FF, kBlue = 0xFF0000;
// The window's top half is red and its bottom half blue; these pixels (from
// the top left) are read back by the game, one a line of its file.
struct Probe {
    int x, y;
    double colour;
};
constexpr Probe kProbes[] = {{0, 0, kRed}, {10, 5, kRed}, {63, 31, kRed}, {0, 32, kBlue}, {10, 50, kBlue},
                             {63, 63, kBlue}};
constexpr const char* kPixelsFile = "pixels.txt";
constexpr const char* kPictureFile = "shot.png";

std::string Bytes(gamedata::GameDataWriter& w)
{
    const std::vector<uint8_t> image = w.Build();
    return std::string(image.begin(), image.end());
}

// One room of one instance whose events are the game's own bytecode: its
// Draw event fills the top and bottom halves of the room; its Draw GUI event,
// which draws over the finished frame in the window, saves a picture of the
// window, writes each probe's colour to the file and ends the game.
std::string PainterGame()
{
    gamedata::GameDataWriter w;
    test_support::MakeOneDrawerGame(w, "obj_painter", "rm_main", kSide, kSide);
    w.rooms[0]->speed = 60;
    // Vertical sync off (bit 1 of the window flags): the window is presented at once.
    w.header.windowFlags &= ~2u;
    test_support::BytecodeProgram draw(w);
    draw.Real(kRed).Call("draw_set_colour", 1).Drop();
    draw.Real(0).Real(kSide / 2 - 1).Real(kSide - 1).Real(0).Real(0).Call("draw_rectangle", 5).Drop();
    draw.Real(kBlue).Call("draw_set_colour", 1).Drop();
    draw.Real(0).Real(kSide - 1).Real(kSide - 1).Real(kSide / 2).Real(0).Call("draw_rectangle", 5).Drop();
    const int drawCode = draw.Finish("hvl_Object_obj_painter_Draw_0");

    test_support::BytecodeProgram gui(w);
    gui.Text(kPictureFile).Call("screen_save", 1).Drop();
    gui.Text(kPixelsFile).Call("file_text_open_write", 1).Set("file");
    for (const Probe& probe : kProbes) {
        gui.Real(probe.y).Real(probe.x).Call("draw_getpixel", 2).Call("string", 1);
        gui.Get("file").Call("file_text_write_string", 2).Drop();
        gui.Get("file").Call("file_text_writeln", 1).Drop();
    }
    gui.Get("file").Call("file_text_close", 1).Drop();
    gui.Call("game_end", 0).Drop();
    const int guiCode = gui.Finish("hvl_Object_obj_painter_Draw_64");
    w.objects[0]->events = {gamedata::Event{8, 0, drawCode}, gamedata::Event{8, 64, guiCode}};
    return Bytes(w);
}

struct ProgramRun {
    int status = -1;
    std::string output;
};

// The program started with the arguments in the folder given, its save
// folder under home; ended after a minute at most.
ProgramRun RunProgram(const TempFolder& home, const std::vector<std::string>& args, const std::string& folder = "")
{
    // The video driver unloads its libraries before the process ends, so their
    // blocks cannot be told from the program's by name: no leak check here.
    const std::vector<std::string> env = test_support::EnvironmentWith(
        {"XDG_DATA_HOME=" + home / "data", "XDG_CONFIG_HOME=" + home / "config", "LSAN_OPTIONS=detect_leaks=0"});
    const std::string outputFile = home / "output.txt";
    ProgramRun run;
    const pid_t child = test_support::SpawnWithOutput(PELLARY2_EXECUTABLE, args, env, outputFile, folder);
    EXPECT_NE(child, 0) << "the program did not start";
    int status = 0;
    if (child != 0 && test_support::WaitForChild(child, &status, std::chrono::seconds(60), "the program"))
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(outputFile);
    run.output.assign(std::istreambuf_iterator<char>(in), {});
    return run;
}

// The game's own events ran: the program ended with status 0, and the
// picture it saved and the colours it read back are those it drew, each in the
// save folder under the plain name the game gave it, wherever the game lies.
void ExpectPainted(const TempFolder& home, const ProgramRun& run)
{
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("ERROR"), std::string::npos) << run.output;
    const std::filesystem::path save = std::filesystem::path(home / "data") / "com.zantorgames.pellary2";
    const std::filesystem::path picture = save / kPictureFile;
    ASSERT_TRUE(std::filesystem::is_regular_file(picture))
        << "the game saved no " << picture << " (found: " << FindUnder(home / "data", kPictureFile) << ")\n"
        << run.output;
    std::ifstream png(picture, std::ios::binary);
    const std::string file(std::istreambuf_iterator<char>(png), {});
    int width = 0, height = 0;
    // 0xAABBGGRR, rows top first.
    const auto* words = reinterpret_cast<const uint32_t*>(
        ReadPNGFile(file.data(), uint32_t(file.size()), &width, &height, false));
    ASSERT_NE(words, nullptr) << picture;
    EXPECT_EQ(width, kSide);
    EXPECT_EQ(height, kSide);
    for (const Probe& probe : kProbes) {
        if (probe.x >= width || probe.y >= height) continue;
        EXPECT_EQ(words[size_t(probe.y) * size_t(width) + size_t(probe.x)] & 0xFFFFFFu, uint32_t(probe.colour))
            << "in the picture at " << probe.x << "," << probe.y;
    }
    FreePNGFile();
    const std::filesystem::path pixels = save / kPixelsFile;
    ASSERT_TRUE(std::filesystem::is_regular_file(pixels))
        << "the game wrote no " << pixels << " (found: " << FindUnder(home / "data", kPixelsFile) << ")\n"
        << run.output;
    std::ifstream in(pixels);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    std::istringstream lines(text);
    for (const Probe& probe : kProbes) {
        double colour = -1;
        lines >> colour;
        EXPECT_EQ(colour, probe.colour) << "at " << probe.x << "," << probe.y << " of\n" << text;
    }
}

// The painter game written under home as name: a package that holds it as
// its game when the name ends in ".zip".
void WritePainter(const TempFolder& home, const std::string& name)
{
    const std::string game = PainterGame();
    if (name.ends_with(".zip")) home.Write(name, test_support::ZipOf(home.path(), {{"assets/game.ios", game}}));
    else home.Write(name, game);
}

TEST(ShippedProgram, RunsTheBytecodeOfAGameOfItsOwn)
{
    for (const char* name : {"painter.dat", "painter.zip"}) {
        SCOPED_TRACE(name);
        TempFolder home;
        WritePainter(home, name);
        ExpectPainted(home, RunProgram(home, {"-game", home / name}));
    }
}

// A name given from the shell is looked for in the bundle, the save folder,
// then the current folder, by the shell as by the runner.
TEST(ShippedProgram, RunsAGameNamedFromTheShell)
{
    struct Case {
        const char* name;
        const char* folder;  // where it is, in home
    };
    const Case kCases[] = {
        {"mygame.dat", "here/"},
        {"mygame.zip", "here/"},
        {"saved.dat", "data/com.zantorgames.pellary2/"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.folder) + c.name);
        TempFolder home;
        WritePainter(home, std::string(c.folder) + c.name);
        std::filesystem::create_directories(home / "here");
        ExpectPainted(home, RunProgram(home, {"-game", c.name}, home / "here"));
    }
}

// Code entries that are names only need the compiled code they were built
// with; the calculator's is not that of another game.
TEST(ShippedProgram, RefusesAGameWithNeitherBytecodeNorItsCompiledCode)
{
    TempFolder home;
    gamedata::GameDataWriter w;
    test_support::MakeOneDrawerGame(w, "obj_other", "rm_main", kSide, kSide);
    w.code = {gamedata::CodeEntry{"hvl_Object_obj_other_Draw_0"}};
    home.Write("other.dat", Bytes(w));
    const ProgramRun run = RunProgram(home, {"-game", home / "other.dat"});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("Unable to run game!!: " + home / "other.dat"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("It holds no bytecode, and the compiled code in this program was built from "
                              "another game (its code entry 0 is hvl_Object_obj_other_Draw_0)."),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("Entering main loop."), std::string::npos) << run.output;
}

// The calculator's own game, named like any other, still runs its compiled
// code: its first start writes the substance profiles.
TEST(ShippedProgram, BindsTheCompiledCodeToTheGameItWasBuiltFrom)
{
    TempFolder home;
    const std::string game =
        (std::filesystem::path(PELLARY2_EXECUTABLE).parent_path().parent_path() / "Resources/game.ios").string();
    const ProgramRun run = RunProgram(home, {"-game", game, "-runTest"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("runs its own bytecode"), std::string::npos) << run.output;
    EXPECT_FALSE(FindUnder(home / "data", "list.txt").empty()) << run.output;
}

}  // namespace
}  // namespace shipped_program
