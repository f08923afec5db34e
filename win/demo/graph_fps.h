#pragma once
// Frames per second of real graphs at 1920x1080: push source -> effect filter ->
// a sink that keeps no bytes and renders nothing, each effect at its defaults on
// a moving scene, drawn on one slice thread and on the default count (one per
// processor); and source -> sink alone, the pipeline's own cost.
#include <string>
#include <vector>

#include <windows.h>

namespace krx::demo {

struct FpsEffect {
    const char* label;
    const CLSID* clsid;
};

// Measures `frames` frames per graph, prints the table and writes it to
// outDir/graph_fps.txt. Returns the number of graphs that failed.
int MeasureGraphFps(const std::string& outDir, const std::vector<FpsEffect>& effects, int frames);

}  // namespace krx::demo
