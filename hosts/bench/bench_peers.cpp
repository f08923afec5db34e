// Each krx element against its nearest effect in gstreamer1.0-plugins-good, timed
// in the same pipeline shape: a file of pre-decoded raw frames, one streaming
// thread, a fakesink, net of the same pipeline with identity in the element's
// place. Rounds alternate between the pipelines so drifts of the machine spread
// over all of them; each figure is the median of its rounds.
#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// One row of the comparison. krx and peer are pasted into the pipeline text as they stand, so an
// entry may carry properties, as "videobalance brightness=0.1" does; the same strings label the
// printed table.
struct Pair {
    const char* krx;
    const char* peer;
    const char* why;  // what the two have in common
};

// The nearest by what the effect does.
const Pair kPairs[] = {
    {"krxbright", "videobalance brightness=0.1", "brightness change"},
    {"krxfire", "radioactv", "glow fed by moving objects"},
    {"krxghost", "vertigotv", "shifted blend of earlier frames"},
    {"krxpredator", "warptv", "displaced background"},
    {"krxhologram", "agingtv", "tint, noise and scratch lines"},
    {"krxmotionblur", "radioactv", "fading trails of motion"},
    {"krxmotionemboss", "edgetv", "relief from edges"},
    {"krxmotionmosaic", "dicetv", "square blocks"},
    {"krxmotionscan", "revtv", "line-wise scan"},
    {"krxparticles", "quarktv", "pixels from a frame history"},
    {"krxstreak", "streaktv", "trails averaged from a history"},
    {"krxlightning", "optv", "patterns on moving objects"},
    {"krxwave", "rippletv", "ripples of a water surface"},
};

// These defaults hold for each option the command line leaves out. Width and height shape the clip
// when it is written and again when it is parsed, so they must not change between the two.
struct Setup {
    int width = 640, height = 480, frames = 60, rounds = 5;
    std::string dir = ".";
};

// One file per format, so the BGR and BGRx clips exist side by side. The writer, the readers and
// the final removal all get the name here and so agree on it.
std::string clipPath(const Setup& s, const char* format) { return s.dir + "/peers-clip-" + format + ".raw"; }

// Runs one pipeline to its end and takes the wall time from the request to play until end of
// stream or an error. Start-up is inside that time; the identity run carries it too, so the
// subtraction in main largely cancels it. *seconds is not written when the pipeline cannot be
// built.
bool runPipeline(const std::string& description, double* seconds) {
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (!pipeline || error) {
        std::fprintf(stderr, "bench-peers: %s: %s\n", description.c_str(), error ? error->message : "no pipeline");
        if (error) g_error_free(error);
        return false;
    }
    GstBus* bus = gst_element_get_bus(pipeline);
    const auto start = std::chrono::steady_clock::now();
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    // Waits without a timeout and without a main loop; the filter drops all messages but these
    // two, so whatever arrives ends the run.
    GstMessage* m = gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const auto end = std::chrono::steady_clock::now();
    const bool ok = m && GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS;
    if (!ok && m) {
        GError* e = nullptr;
        gst_message_parse_error(m, &e, nullptr);
        std::fprintf(stderr, "bench-peers: %s: %s\n", description.c_str(), e->message);
        g_error_free(e);
    }
    if (m) gst_message_unref(m);
    // GStreamer wants an element back in the NULL state before its last reference goes; this also
    // stops the streaming thread.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(pipeline);
    *seconds = std::chrono::duration<double>(end - start).count();
    return ok;
}

// The raw clip: a ball moving over a still background, decoded once into a file.
bool writeClip(const Setup& s, const char* format) {
    // num-buffers makes the source end by itself, which gives runPipeline its end of stream. The
    // file is bare frames without a header, so pipelineFor has to state size, format and rate
    // again.
    const std::string p = "videotestsrc pattern=ball background-color=0xff4a6b8c num-buffers=" +
                          std::to_string(s.frames) + " ! video/x-raw,format=" + format +
                          ",width=" + std::to_string(s.width) + ",height=" + std::to_string(s.height) +
                          ",framerate=25/1 ! filesink location=" + clipPath(s, format);
    double unused = 0;
    return runPipeline(p, &unused);
}

std::string pipelineFor(const Setup& s, const char* format, const std::string& element) {
    const int bytes = std::string(format) == "BGR" ? 3 : 4;
    // Rows are padded to a multiple of 4 bytes, as GStreamer lays out BGR: a width of 641 gives
    // 1923 bytes, rounded up to 1924, while 640 gives 1920 and stays. Four-byte pixels need no
    // padding.
    const int stride = (s.width * bytes + 3) & ~3;
    // With blocksize at one whole frame, each read delivers exactly one picture. sync=false keeps
    // the sink from waiting for the 25 fps timestamps, so the elements run as fast as they can.
    return "filesrc location=" + clipPath(s, format) + " blocksize=" + std::to_string(stride * s.height) +
           " ! rawvideoparse width=" + std::to_string(s.width) + " height=" + std::to_string(s.height) +
           " format=" + (bytes == 3 ? "bgr" : "bgrx") + " framerate=25/1 ! " + element +
           " ! fakesink sync=false";
}

// Works on its own copy, since sorting would disturb the caller's rounds. An even count averages
// the middle two: 1, 2, 4, 9 gives 3. No rounds at all gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

}  // namespace

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    Setup s;
    // Options come as name and value, hence the step of two. A last word without a partner is not
    // looked at, and an unknown name is skipped together with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        if (k == "--dir") s.dir = argv[i + 1];
        else if (k == "--frames") s.frames = std::atoi(argv[i + 1]);
        else if (k == "--rounds") s.rounds = std::atoi(argv[i + 1]);
        else if (k == "--size") std::sscanf(argv[i + 1], "%dx%d", &s.width, &s.height);
    }
    if (!writeClip(s, "BGR") || !writeClip(s, "BGRx")) return 1;

    const size_t n = sizeof kPairs / sizeof kPairs[0];
    std::vector<std::vector<double>> krxNet(n), peerNet(n);
    for (int round = 0; round < s.rounds; ++round) {
        for (size_t i = 0; i < n; ++i) {
            double base = 0, t = 0;
            // The baseline is timed again right before each element, so both times see the machine
            // in nearly the same state.
            if (!runPipeline(pipelineFor(s, "BGR", "identity"), &base) ||
                !runPipeline(pipelineFor(s, "BGR", kPairs[i].krx), &t))
                return 1;
            // Seconds per frame: with 60 frames, a run of 1.8 s over a baseline of 0.6 s gives
            // 0.02.
            krxNet[i].push_back((t - base) / s.frames);
            // The peer gets a baseline of its own, because BGRx frames are larger than BGR ones
            // and cost more to read.
            if (!runPipeline(pipelineFor(s, "BGRx", "identity"), &base) ||
                !runPipeline(pipelineFor(s, "BGRx", kPairs[i].peer), &t))
                return 1;
            peerNet[i].push_back((t - base) / s.frames);
        }
        // Progress goes to stderr, so stdout holds nothing but the report and can be redirected.
        std::fprintf(stderr, "bench-peers: round %d of %d\n", round + 1, s.rounds);
    }

    std::printf("%dx%d, %d frames from a raw file, one streaming thread, fakesink; net of identity;\n", s.width,
                s.height, s.frames);
    std::printf("median of %d alternating rounds. krx elements on BGR, their peers on BGRx.\n\n", s.rounds);
    std::printf("| krx element | ms/frame | nearest plugins-good element | ms/frame | krx / peer | in common |\n");
    std::printf("|---|---:|---|---:|---:|---|\n");
    for (size_t i = 0; i < n; ++i) {
        // Seconds become milliseconds here. Noise can push a cheap element's net time to zero or
        // below; for a peer the ratio then prints as 0 instead of dividing by it.
        const double k = median(krxNet[i]) * 1e3, p = median(peerNet[i]) * 1e3;
        const std::string peer = kPairs[i].peer;
        std::printf("| %s | %.3f | %s | %.3f | %.2f | %s |\n", kPairs[i].krx, k, peer.c_str(), p, p > 0 ? k / p : 0.0,
                    kPairs[i].why);
    }
    std::remove(clipPath(s, "BGR").c_str());
    std::remove(clipPath(s, "BGRx").c_str());
    return 0;
}
