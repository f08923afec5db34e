// The krxfx command line on short generated clips: every effect, the frames and
// audio it keeps, presets and --set, reference choices, and each bad input with its
// message, its exit code and no output file left behind.
#include <dirent.h>
#include <pty.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "clip_fixture.h"
#include "hosts/common/hosted_effect.h"

namespace krx::hosts::test {
namespace {

constexpr int kWidth = 45, kHeight = 43;  // rows of 135 bytes, padded to 136 in the kernels
// Frames count from 0, so the last one is 11, and "frame:12" among the bad inputs is the first
// number past the end.
constexpr int kFrames = 12;

// The tests share one directory and its input clips, which are made once for the suite. Each test
// writes outputs of its own beside them and must leave the inputs as they are, since later tests
// read them again.
class Krxfx : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/krxfx-test-XXXXXX";
        dir_ = mkdtemp(pattern);
        clip_ = patternClip(kWidth, kHeight, kFrames);
        // The last argument asks for an audio track. Only clip.avi has one, which the audio
        // comparisons and the container that cannot hold it depend on.
        writeClip(dir_ + "/clip.avi", clip_, kWidth, kHeight, true);
        // Even sides, which 4:2:0 video needs, and no audio, so this clip can go into an .mp4.
        writeClip(dir_ + "/silent.avi", patternClip(46, 44, 8), 46, 44, false);
        // The width is one short of the 42 that lightning needs while the height is enough, so the
        // refusal comes from the width alone.
        writeClip(dir_ + "/tiny.avi", patternClip(41, 50, 3), 41, 50, false);
    }
    static void TearDownTestSuite() {
        std::string command = "rm -rf '" + dir_ + "'";
        // A failed removal is only reported; it does not make the tests fail.
        if (std::system(command.c_str()) != 0) std::perror("cleanup");
    }

    static std::string path(const std::string& name) { return dir_ + "/" + name; }

    static ToolRun krxfx(const std::vector<std::string>& args) { return runTool(KRXFX_PATH, args, dir_); }

    static bool exists(const std::string& p) {
        struct stat st;
        return stat(p.c_str(), &st) == 0;
    }
    // Files a run may have left in the test directory besides the fixtures.
    static std::vector<std::string> leftovers() {
        std::vector<std::string> names;
        DIR* d = opendir(dir_.c_str());
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            // Finds the temporary output by a part of its name, since the rest is not known to the
            // test. Finished outputs and fixtures lack that part and are passed over.
            if (n.find(".krxfx-") != std::string::npos) names.push_back(n);
        }
        closedir(d);
        return names;
    }
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before krxfx is started on it.
    static void writeText(const std::string& name, const std::string& text) { std::ofstream(path(name)) << text; }

    static std::string dir_;
    static std::vector<Picture> clip_;
};

std::string Krxfx::dir_;
std::vector<Picture> Krxfx::clip_;

// An INI file as ExportSettings writes it: the section, then every key in the
// table's order with its value as signed decimal.
std::string exportedPreset(const EffectType& type, const std::vector<Setting>& changes) {
    // Builds the text from the same table the reader uses. A change whose property is not in the
    // table adds nothing, so a misspelt name would silently leave the default in place.
    std::string text = "[" + type.filterName + "]\r\n";
    for (const EffectParameter& p : type.parameters) {
        int32_t v = p.absent;
        // There is no break, so if a property is listed twice the last value counts.
        for (const Setting& s : changes)
            if (s.property == p.property) v = s.value;
        // The key in the file need not be the property's name: ghost's Enabled is stored as
        // GhostEnabled.
        text += std::string(p.iniKey) + "=" + std::to_string(v) + "\r\n";
    }
    return text;
}

TEST_F(Krxfx, EveryEffectKeepsFramesSizeAndAudioAndGivesTheKernelsBytes) {
    const ClipContents input = readClip(path("clip.avi"));
    ASSERT_EQ(input.pictures.size(), size_t(kFrames));
    // Shows that writing and reading back lose nothing. Without it, a later difference could come
    // from the fixture as well as from krxfx.
    ASSERT_EQ(input.pictures[3], clip_[3]) << "the fixture's clip reads back as written";
    for (const EffectType& type : effectCatalog()) {
        SCOPED_TRACE(type.shortName);
        const std::string out = path(std::string(type.shortName) + ".avi");
        std::vector<std::string> args{type.shortName, path("clip.avi"), out};
        const std::vector<Setting> lively = livelySettings(type);
        // Adds two arguments for each setting: the option itself, then name and value joined by an
        // equals sign.
        for (const Setting& s : lively) args.insert(args.end(), {"--set", s.property + "=" + std::to_string(s.value)});
        const ToolRun r = krxfx(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const ClipContents c = readClip(out);
        EXPECT_EQ(c.width, kWidth);
        EXPECT_EQ(c.height, kHeight);
        EXPECT_EQ(c.videoCodec, "rawvideo") << "the input's codec for the input's extension";
        ASSERT_EQ(c.pictures.size(), size_t(kFrames));
        EXPECT_EQ(c.audioCodec, input.audioCodec);
        EXPECT_EQ(c.audioBytes, input.audioBytes) << "audio copied as it is";
        // The kernel gets the clip from memory, krxfx the same pictures through files. Equal bytes
        // mean that decoding, row padding and encoding changed nothing.
        const std::vector<Picture> expected = runKernel(type, kWidth, kHeight, clip_, lively);
        // Compared frame by frame, so that a failure names the frame instead of only saying that
        // the clips differ.
        for (int n = 0; n < kFrames; ++n) EXPECT_EQ(c.pictures[n], expected[n]) << "frame " << n;
        // The effect did something: otherwise the comparison shows nothing.
        bool changed = false;
        // One changed frame is enough, since an effect may leave some frames as they are.
        for (int n = 0; n < kFrames; ++n) changed = changed || expected[n] != clip_[n];
        EXPECT_TRUE(changed);
    }
}

// Checks codec, size, frame count and audio, but not the pixels, because the encoded picture need
// not equal the kernel's output byte for byte.
TEST_F(Krxfx, DeliveryContainersGetH264WithFramesAndSizeKept) {
    struct Case {
        const char* input;
        const char* output;
        int width, height, frames;
        bool audio;
    } cases[] = {
        {"silent.avi", "silent.mp4", 46, 44, 8, false},
        {"clip.avi", "odd.mkv", kWidth, kHeight, kFrames, true},  // odd size: no 4:2:0, still H.264
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.output);
        const ToolRun r = krxfx({"ghost", path(k.input), path(k.output)});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const ClipContents c = readClip(path(k.output));
        EXPECT_EQ(c.videoCodec, "h264");
        EXPECT_EQ(c.width, k.width);
        EXPECT_EQ(c.height, k.height);
        EXPECT_EQ(c.pictures.size(), size_t(k.frames));
        // Works in both directions: audio must be there if the input had it, and a silent input
        // must not gain a track.
        EXPECT_EQ(!c.audioCodec.empty(), k.audio);
        if (k.audio) {
            EXPECT_EQ(c.audioBytes, readClip(path(k.input)).audioBytes);
        }
    }
}

TEST_F(Krxfx, PresetsAndSetsReachTheKernelInOrder) {
    const EffectType& bright = *findEffect("bright");
    const std::vector<Setting> preset{{"Threshold", 5}, {"Brightness", -400}};
    // The foreign section comes first and has a Threshold of its own. A reader that ignored
    // section names would take 99 instead of 5.
    writeText("bright.ini", "; exported\r\n[Some Other Filter]\r\nThreshold=99\r\n" + exportedPreset(bright, preset));
    // In the second case --set stands before --preset and still wins: Brightness becomes 250
    // instead of the preset's -400, while Threshold keeps the preset's 5. The third leaves
    // FirstFrameIsReference out of the expected settings, so "on" has to give the same output as
    // the default.
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::vector<Setting> expected;
    } cases[] = {
        {"preset", {"--preset", path("bright.ini")}, preset},
        {"--set after the preset wins", {"--set", "Brightness=250", "--preset", path("bright.ini")},
         {{"Threshold", 5}, {"Brightness", 250}}},
        {"names in any case, on/off words", {"--set=threshold=7", "--set", "FirstFrameIsReference=on"},
         {{"Threshold", 7}}},
    };
    const std::vector<Picture> defaults = runKernel(bright, kWidth, kHeight, clip_);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<std::string> args{"bright", path("clip.avi"), path("preset.avi")};
        args.insert(args.end(), k.options.begin(), k.options.end());
        const ToolRun r = krxfx(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::vector<Picture> expected = runKernel(bright, kWidth, kHeight, clip_, k.expected);
        // A run that ignored its options would give the default output, so the expected one must
        // differ from it.
        ASSERT_NE(expected, defaults) << "the case must change the output";
        EXPECT_EQ(readClip(path("preset.avi")).pictures, expected);
    }
}

TEST_F(Krxfx, PresetValuesReadAsTheFiltersImportReadsThem) {
    // Text after the digits is ignored, blanks and a sign are taken; a missing key
    // reads as 0 and goes to the setter (Threshold clamps it to 1).
    const EffectType& fire = *findEffect("fire");
    std::string text = exportedPreset(fire, {{"ShowBackground", 1}});
    // The text looked for must be there: find gives npos otherwise, and replace then throws. The
    // numbers in the calls below are therefore the table's defaults.
    auto replace = [&](const std::string& from, const std::string& to) { text.replace(text.find(from), from.size(), to); };
    replace("Decay=15", "Decay=  +30 frames");
    replace("ColorsOffset=660", "ColorsOffset=200abc");
    // Removes the whole line, so that the key is missing. Removing only the number would leave an
    // empty value, which the import refuses.
    replace("Threshold=50\r\n", "");
    writeText("fire.ini", text);
    const ToolRun r = krxfx({"fire", path("clip.avi"), path("fire-preset.avi"), "--preset", path("fire.ini")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // A missing key is no error, but it must be mentioned, because the 0 read for it may not be
    // what the preset's user wants.
    EXPECT_NE(r.err.find("no key Threshold"), std::string::npos) << r.err;
    const std::vector<Picture> expected = runKernel(
        fire, kWidth, kHeight, clip_, {{"ShowBackground", 1}, {"Decay", 30}, {"ColorsOffset", 200}, {"Threshold", 1}});
    EXPECT_EQ(readClip(path("fire-preset.avi")).pictures, expected);
}

TEST_F(Krxfx, ReferenceChoices) {
    const EffectType& ghost = *findEffect("ghost");
    // Each option is paired with the reference given to the kernel directly: RRGGBB digits become
    // one hex number, the frame number is taken unchanged, and "first" is the kernel's default.
    struct Case {
        const char* option;
        KernelReference reference;
    } cases[] = {
        {"color:102030", {KernelReference::Colour, 0x102030, 0}},
        {"frame:5", {KernelReference::Buffer, 0, 5}},
        {"first", {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.option);
        const ToolRun r = krxfx({"ghost", path("clip.avi"), path("reference.avi"), "--reference", k.option});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(readClip(path("reference.avi")).pictures, runKernel(ghost, kWidth, kHeight, clip_, {}, k.reference));
    }
    // The choices differ from each other, so each comparison above means something.
    EXPECT_NE(runKernel(ghost, kWidth, kHeight, clip_, {}, {KernelReference::Colour, 0x102030, 0}),
              runKernel(ghost, kWidth, kHeight, clip_, {}, {KernelReference::Buffer, 0, 5}));
}

TEST_F(Krxfx, EachBadInputGivesItsLineAndCodeAndLeavesNoFile) {
    writeText("not-video.avi", "this is not a video\n");
    writeText("nosection.ini", "[Quellin Video EFX Ghost Filter]\nThreshold=20\n");
    writeText("empty.ini", "[Quellin Video EFX Brightness Filter]\nBrightEnabled=1\nFirstFrameIsReference=\n");
    // The text is a well-formed preset; only the value 5000 lies outside Brightness's range of
    // -1000 to 1000. The reading therefore succeeds and the setter refuses it.
    writeText("refused.ini", exportedPreset(*findEffect("bright"), {{"Brightness", 5000}}));
    const std::string clip = path("clip.avi"), out = path("bad-out.avi");
    // The exit codes follow where the trouble lies: 2 for arguments and values, 3 for an input or
    // preset that cannot be read or frames the effect cannot take, 4 for the output. An empty
    // output means there is no path whose absence can be checked, as when the output is the input
    // itself.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exitCode;
        const char* message;
        std::string output;
    } cases[] = {
        {"missing input", {"ghost", path("none.avi"), out}, 3, "cannot open", out},
        {"unreadable input", {"ghost", path("not-video.avi"), out}, 3, "not-video.avi", out},
        {"unknown effect", {"glow", clip, out}, 2, "unknown effect 'glow'", out},
        {"unknown parameter", {"ghost", clip, out, "--set", "Brightness=3"}, 2, "unknown parameter 'Brightness'", out},
        {"refused value", {"bright", clip, out, "--set", "Brightness=1001"}, 2, "Brightness=1001 is refused", out},
        {"predator beyond the frame", {"predator", clip, out, "--set", "HorizontalPixels=46"}, 2, "is refused", out},
        {"not a number", {"ghost", clip, out, "--set", "Threshold=high"}, 2, "not a whole number", out},
        {"not on/off", {"ghost", clip, out, "--set", "Enabled=maybe"}, 2, "not on/off", out},
        {"missing preset", {"ghost", clip, out, "--preset", path("none.ini")}, 3, "cannot read preset", out},
        {"preset of another filter", {"bright", clip, out, "--preset", path("nosection.ini")}, 2,
         "has no section [Quellin Video EFX Brightness Filter]", out},
        {"empty preset value", {"bright", clip, out, "--preset", path("empty.ini")}, 2,
         "key FirstFrameIsReference has an empty value", out},
        {"refused preset value", {"bright", clip, out, "--preset", path("refused.ini")}, 2, "Brightness=5000 is refused",
         out},
        {"audio the container cannot hold", {"ghost", clip, path("bad.mp4")}, 4, "cannot be stored unchanged in a .mp4",
         path("bad.mp4")},
        {"unknown container", {"ghost", clip, path("bad.xyz")}, 4, "cannot tell a video container", path("bad.xyz")},
        {"missing output directory", {"ghost", clip, path("nodir/out.avi")}, 4, "cannot write", path("nodir/out.avi")},
        {"frames too small", {"lightning", path("tiny.avi"), out}, 3, "at least 42x42", out},
        {"no reference", {"streak", clip, out, "--reference", "first"}, 2, "has no reference picture", out},
        {"reference past the end", {"ghost", clip, out, "--reference", "frame:12"}, 2, "has only 12 frames", out},
        {"bad colour", {"ghost", clip, out, "--reference", "color:12345g"}, 2, "six hex digits", out},
        {"bad reference", {"ghost", clip, out, "--reference", "last"}, 2, "first, color:RRGGBB or frame:N", out},
        {"output is the input", {"ghost", clip, clip}, 2, "is the INPUT", ""},
        {"no output", {"ghost", clip}, 2, "wants INPUT and OUTPUT", ""},
        {"unknown option", {"ghost", clip, out, "--fast"}, 2, "unknown option '--fast'", out},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const ToolRun r = krxfx(k.args);
        EXPECT_EQ(r.exitCode, k.exitCode);
        // rfind with position 0 matches only at the very start, so this asks whether the message
        // begins with the program's name.
        EXPECT_EQ(r.err.rfind("krxfx: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
        // The first line break must be the last character, so nothing follows the one line of the
        // message.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        if (!k.output.empty()) {
            EXPECT_FALSE(exists(k.output));
        }
        // A run may fail after it has opened its output under a temporary name, so that name has
        // to be gone too, not just the final one.
        EXPECT_TRUE(leftovers().empty());
    }
    // One case names the input as its output as well. The clip must still have all 12 frames after
    // that refusal.
    EXPECT_EQ(readClip(clip).pictures.size(), size_t(kFrames)) << "the input is untouched";
}

TEST_F(Krxfx, ListAndHelpComeFromTheTables) {
    const ToolRun list = krxfx({"--list"});
    EXPECT_EQ(list.exitCode, 0);
    // The space after the name marks its end, so a longer name that begins the same way does not
    // count as a match.
    for (const EffectType& type : effectCatalog())
        EXPECT_NE(list.out.find(std::string(type.shortName) + " "), std::string::npos) << type.shortName;

    // The lines are matched with their spaces, so the column widths are fixed too: the name fills
    // 23 characters and the range 13. An open upper end reads "1 or more", and an on/off parameter
    // shows words instead of numbers.
    struct Case {
        const char* effect;
        const char* line;  // parameter, range, default as the settings fix them
    } cases[] = {
        {"bright", "Brightness             -1000..1000  default 100"},
        {"wave", "Threshold              1..100       default 70"},
        {"wave", "WaveSpeed              1..10        default 2"},
        {"motionmosaic", "SquareSize             1..64        default 8"},
        {"fire", "ShowBackground         on/off       default off"},
        {"motionblur", "Interval               1 or more    default 2"},
        {"particles", "Distortion             1..6         default 4"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.effect);
        // Help for an effect works without an input or output, although a normal run refuses to
        // start without them.
        const ToolRun help = krxfx({k.effect, "--help"});
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_NE(help.out.find(k.line), std::string::npos) << help.out;
    }
    // Every row of every table appears with its meaning.
    for (const EffectType& type : effectCatalog()) {
        const ToolRun help = krxfx({type.shortName, "--help"});
        for (const EffectParameter& p : type.parameters)
            EXPECT_NE(help.out.find(p.meaning), std::string::npos) << type.shortName << " " << p.property;
    }
}

TEST_F(Krxfx, ProgressToALogIsPlainLines) {
    // runTool collects what the program prints, so its error output is no terminal and the
    // progress must come as lines.
    const ToolRun r = krxfx({"streak", path("clip.avi"), path("log.avi")});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << "no bar redrawn in place outside a terminal";
    EXPECT_NE(r.err.find("12 frames of 45x43"), std::string::npos) << r.err;
}

TEST_F(Krxfx, AnInterruptedRunLeavesNoFile) {
    // The input comes through a pipe that stops half-way, so the run is certainly
    // still going (output open, frames written) when the interrupt arrives.
    const std::string whole = path("stream.nut"), pipe = path("pipe.nut"), out = path("interrupted.avi");
    // A pipe cannot be rewound, so the clip is in a container that can be read from front to back.
    writeClip(whole, patternClip(kWidth, kHeight, 60), kWidth, kHeight, true);
    const std::string bytes = [&] {
        std::ifstream f(whole, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }();
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // Forks by hand instead of using runTool, because the test has to feed the pipe and send a
    // signal while the program is running.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 2);
        // The argument list is variadic and ends at a null pointer, so the cast makes sure a
        // pointer is passed.
        execl(KRXFX_PATH, KRXFX_PATH, "ghost", pipe.c_str(), out.c_str(), static_cast<char*>(nullptr));
        // Reached only if the program could not be started. _exit leaves at once, without running
        // the exit handlers and flushing the output buffers copied from the test process.
        _exit(127);
    }
    // Opening a FIFO for writing waits until the other side opens it for reading, so from here on
    // the program is known to have reached its input.
    const int writer = open(pipe.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, bytes.data(), bytes.size() / 2), ssize_t(bytes.size() / 2));
    // Waits for the temporary file, up to 500 * 10 ms = 5 seconds, and goes on as soon as it
    // appears. An interrupt sent earlier could arrive before there is a file to remove.
    for (int i = 0; i < 500 && leftovers().empty(); ++i) usleep(10000);
    EXPECT_EQ(leftovers().size(), 1u) << "the run writes under a temporary name";
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    // The writing end stays open until the program has ended. Closed earlier, it would signal the
    // end of the input, and the run could finish normally instead of being interrupted.
    close(writer);
    unlink(pipe.c_str());
    // The program has to catch the signal, clean up and exit by itself. If the signal simply
    // killed it, this would be false and the temporary file would remain.
    ASSERT_TRUE(WIFEXITED(status));
    // The shell's convention for a run ended by a signal: 128 + 2 = 130 for SIGINT.
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
    EXPECT_FALSE(exists(out));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Krxfx, ProgressOnATerminalIsABarRedrawnInPlace) {
    int terminal = -1;
    const std::string in = path("clip.avi"), out = path("bar.avi");
    // The child gets a new terminal as its input, output and error output, so the program sees a
    // terminal, unlike in the runs through runTool.
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(KRXFX_PATH, KRXFX_PATH, "streak", in.c_str(), out.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string seen;
    char buffer[512];
    // Reads until the child's side is closed, which Linux reports on a terminal's controlling end
    // as an error rather than as 0 bytes; the loop ends on both. It must come before waitpid, or a
    // program that fills the terminal's buffer would wait for a reader while the test waits for
    // the program.
    for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) seen.append(buffer, size_t(n));
    int status = 0;
    waitpid(pid, &status, 0);
    close(terminal);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << seen;
    // The last drawing: a full bar, frames done of total and the rate.
    EXPECT_NE(seen.find("\r[" + std::string(30, '#') + "] 12/12 frames"), std::string::npos) << seen;
    // Only the presence of a rate is checked, since its number depends on the machine.
    EXPECT_NE(seen.find(" fps"), std::string::npos) << seen;
}

}  // namespace
}  // namespace krx::hosts::test
