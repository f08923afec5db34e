// krxfx: one of the pack's effects on any video file the FFmpeg libraries read.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hosts/cli/cli_error.h"
#include "hosts/cli/options.h"
#include "hosts/cli/progress.h"
#include "hosts/cli/video_io.h"
#include "hosts/common/hosted_effect.h"
#include "hosts/common/ini_preset.h"

extern "C" {
#include <libavutil/log.h>
}

namespace krx::cli {
namespace {

using krx::EffectKernel;
using krx::EffectType;

// The output is written under a temporary name beside it and renamed when complete,
// so a failed or interrupted run leaves no partial file behind.
char gTemporary[4096];

// An empty name means there is nothing to remove, so a second call does nothing. main calls this
// after success and failure alike.
void removeTemporary() {
    if (gTemporary[0]) unlink(gTemporary);
    gTemporary[0] = '\0';
}

// Only unlink and _exit are called, since both may be used in a signal handler; no destructors or
// stream flushes run. The status follows the shell's custom: SIGINT, signal 2, gives 130. The name
// sits in a plain array so that it can be read here.
extern "C" void onSignal(int signal) {
    if (gTemporary[0]) unlink(gTemporary);
    _exit(128 + signal);
}

// Creates the empty file that the sink fills, and records its name for cleanup. It lies in the
// output's own directory because rename cannot cross file systems: "clips/out.mp4" becomes
// "clips/.out.mp4.krxfx-" plus six characters chosen by mkstemp.
std::string createTemporary(const std::string& output) {
    const size_t slash = output.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "" : output.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? output : output.substr(slash + 1);
    std::string name = dir + "." + base + ".krxfx-XXXXXX";
    // The comparison is >= because the closing zero needs a place too; the strcpy below relies on
    // this check.
    if (name.size() >= sizeof gTemporary) throw CliError(kExitOutput, "output name too long: '" + output + "'");
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    const int fd = mkstemp(buffer.data());
    if (fd < 0) throw CliError(kExitOutput, "cannot write '" + output + "': " + std::strerror(errno));
    std::strcpy(gTemporary, buffer.data());
    // mkstemp makes the file private; the result gets the usual permissions.
    const mode_t mask = umask(0);
    // The mask can only be read by setting it, so the old one is put back at once. With a mask of
    // 022 the file gets mode 0644.
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    return gTemporary;
}

// Compares device and inode, so links and different spellings of one path are recognised. An
// output that does not exist yet fails its stat and counts as different.
bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A maximum of INT32_MAX stands for no upper limit and is worded that way.
std::string rangeText(const krx::EffectParameter& p) {
    if (p.kind == SettingKind::OnOff) return "on/off";
    if (p.max == INT32_MAX) return std::to_string(p.min) + " or more";
    return std::to_string(p.min) + ".." + std::to_string(p.max);
}

// Sets one parameter through its setter; a refusal ends the run, a clamp is told.
void apply(EffectKernel& effect, const EffectType& type, size_t index, int32_t value, const std::string& what) {
    const krx::EffectParameter& p = type.parameters[index];
    if (hosts::applyParameter(effect, type, index, value) != SetResult::Ok)
        throw CliError(kExitUsage, what + " is refused by " + type.shortName + " (" + p.property + ": " +
                                       rangeText(p) + ", " + p.meaning + ")");
    // Reads back what the setter kept, which is how a clamp is noticed. For example, 300 held as
    // 255 prints the notice; on/off settings are not reported.
    const int32_t stored = effect.settings().held(index);
    if (p.kind == SettingKind::Number && stored != value)
        std::fprintf(stderr, "krxfx: %s taken as %s=%d\n", what.c_str(), p.property, stored);
}

// A file that cannot be read ends with kExitInput, contents that cannot be used with kExitUsage.
// The values pass through apply one by one, so presets and --set share the same refusals and
// notices.
void applyPreset(EffectKernel& effect, const EffectType& type, const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw CliError(kExitInput, "cannot read preset '" + path + "': " + std::strerror(errno));
    std::stringstream text;
    text << file.rdbuf();
    // Checks the file and not the string stream: copying an empty file sets the fail bit on the
    // string stream only, so an empty preset goes on to the reader as empty text.
    if (file.bad()) throw CliError(kExitInput, "cannot read preset '" + path + "'");
    const hosts::PresetReading reading = hosts::readPresetText(text.str(), type);
    if (!reading.ok) throw CliError(kExitUsage, "preset '" + path + "' " + reading.error);
    for (const hosts::PresetValue& v : reading.values) {
        const krx::EffectParameter& p = type.parameters[v.parameter];
        if (v.keyMissing)
            std::fprintf(stderr, "krxfx: preset '%s' has no key %s; it reads as 0, as the filters' import reads it\n",
                         path.c_str(), p.iniKey);
        apply(effect, type, v.parameter, v.value,
              "preset '" + path + "' value " + p.iniKey + "=" + std::to_string(v.value));
    }
}

// Frame N of the input, for --reference frame:N.
std::vector<uint8_t> readFrame(const std::string& path, int64_t wanted) {
    // Opens the input a second time, so that run's own source still stands at its first frame.
    VideoSource source(path);
    std::vector<uint8_t> frame(source.geometry().frameBytes());
    int64_t pts = 0;
    for (int64_t n = 0;; ++n) {
        // Frames count from 0, so n is also the number already read when the input ends. Ten
        // frames allow frame:9; frame:10 fails here with n at 10.
        if (!source.nextFrame(frame.data(), pts, nullptr))
            throw CliError(kExitUsage, "--reference frame:" + std::to_string(wanted) + ": '" + path + "' has only " +
                                           std::to_string(n) + " frames");
        if (n == wanted) return frame;
    }
}

// Everything that can be checked without the output comes before createTemporary: the input, the
// frame size, the settings and the reference frame. The order after that matters too: the sink is
// finished before the rename, so the final name only appears on a complete file.
int run(const Options& o) {
    const EffectType& type = *o.effect;
    if (sameFile(o.input, o.output)) throw CliError(kExitUsage, "OUTPUT '" + o.output + "' is the INPUT");
    VideoSource source(o.input);
    const FrameGeometry g = source.geometry();
    if (!type.accepts(g.width, g.height))
        throw CliError(kExitInput, std::string(type.shortName) + " needs frames of at least " +
                                       std::to_string(type.minimumSide) + "x" + std::to_string(type.minimumSide) +
                                       "; '" + o.input + "' has " + std::to_string(g.width) + "x" +
                                       std::to_string(g.height));

    // As a filter whose input has just connected: limits follow the frame, then the
    // settings arrive (preset first, then --set in order).
    std::unique_ptr<EffectKernel> effect = type.create();
    effect->connect(g.width, g.height, hosts::kBottomUp);
    if (!o.preset.empty()) applyPreset(*effect, type, o.preset);
    for (const Assignment& a : o.sets) apply(*effect, type, a.parameter, a.value, a.text);

    std::vector<uint8_t> referenceFrame;
    const int firstFrame = type.find("FirstFrameIsReference");
    if (o.reference.kind == ReferenceChoice::Frame) referenceFrame = readFrame(o.input, o.reference.frame);
    // An explicit --reference overrides what the preset or --set put into this switch: on for
    // first, off for a colour or a numbered frame. Without the option the setting stays as it is,
    // and effects lacking the parameter are left alone.
    if (o.reference.kind != ReferenceChoice::Settings && firstFrame >= 0)
        effect->settings().set(size_t(firstFrame), o.reference.kind == ReferenceChoice::FirstFrame ? hosts::kOn : 0);

    const std::string temporary = createTemporary(o.output);
    VideoSink sink(o.output, temporary, source);

    if (!effect->effect().startStreaming(g)) throw CliError(kExitProcessing, "out of memory for frames of this size");
    // The reference goes in after streaming has started and before the first processFrame, so it
    // is in place for frame 0.
    if (o.reference.kind == ReferenceChoice::Colour)
        effect->setReferenceFrame(nullptr, o.reference.colour, kRefUseColor, true);
    if (o.reference.kind == ReferenceChoice::Frame)
        effect->setReferenceFrame(referenceFrame.data(), 0, kRefUseBuffer, true);

    std::vector<uint8_t> in(g.frameBytes()), out(g.frameBytes());
    Progress progress(stderr, source.expectedFrames(), isatty(STDERR_FILENO) != 0);
    int64_t frames = 0, pts = 0;
    // The source hands over audio packets during nextFrame, so they reach the sink between the
    // video frames and need not be stored here.
    auto onAudio = [&](AVPacket* packet) { sink.writeAudio(packet); };
    while (source.nextFrame(in.data(), pts, onAudio)) {
        effect->effect().processFrame(in.data(), out.data());
        sink.writeFrame(out.data(), pts);
        progress.update(++frames);
    }
    effect->effect().stopStreaming();
    sink.finish();
    progress.finish(frames);
    // Thrown before the rename, so an existing output survives an input without frames; main
    // removes the temporary.
    if (frames == 0) throw CliError(kExitInput, "'" + o.input + "' holds no frames");
    if (rename(temporary.c_str(), o.output.c_str()) != 0)
        throw CliError(kExitOutput, "cannot write '" + o.output + "': " + std::strerror(errno));
    // The temporary name no longer belongs to this run. Clearing it keeps removeTemporary and the
    // signal handler from unlinking anything under it.
    gTemporary[0] = '\0';
    std::fprintf(stderr, "krxfx: wrote %s: %lld frames of %dx%d, %s\n", o.output.c_str(), (long long)frames, g.width,
                 g.height, sink.codecName());
    return kExitOk;
}

}  // namespace
}  // namespace krx::cli

int main(int argc, char** argv) {
    using namespace krx::cli;
    // Failures are reported as krxfx's own single line; the libraries' messages
    // would add lines of their own to it.
    av_log_set_level(AV_LOG_FATAL);
    // Installed before run can create the temporary, so an interrupt during processing finds its
    // handler ready.
    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);
    signal(SIGHUP, onSignal);
    int code = kExitOk;
    try {
        const Options o = parseCommandLine(argc, argv);
        switch (o.action) {
            case Action::Usage: std::fputs(usageText().c_str(), stdout); break;
            case Action::List: std::fputs(listText().c_str(), stdout); break;
            case Action::EffectHelp: std::fputs(effectHelpText(*o.effect).c_str(), stdout); break;
            case Action::Run: code = run(o); break;
        }
    } catch (const CliError& e) {
        // This handler has to stand before the one for std::exception, from which CliError
        // derives; otherwise its exit code would be lost.
        std::fprintf(stderr, "krxfx: %s\n", e.what());
        code = e.code;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "krxfx: %s\n", e.what());
        code = kExitProcessing;
    }
    // By now run has returned or unwound, so its sink is destroyed before the file is unlinked.
    removeTemporary();
    return code;
}
