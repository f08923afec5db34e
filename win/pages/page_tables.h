/*
 * Gives each filter page one accessor for the table that describes it, which the page's create
 * function hands to the shared page class. That class keeps only a reference, so the returned
 * object must outlive every page built from it.
 */
#pragma once
// The descriptions of the thirteen filter pages.
#include "win/pages/video_effect_page.h"

namespace krx::win {

const PageDescription& MotionScanPageDescription();
const PageDescription& StreakPageDescription();
const PageDescription& FirePageDescription();
const PageDescription& HologramPageDescription();
const PageDescription& ParticlesPageDescription();
const PageDescription& MotionMosaicPageDescription();
const PageDescription& MotionBlurPageDescription();
const PageDescription& WavePageDescription();
const PageDescription& LightningPageDescription();
const PageDescription& MotionEmbossPageDescription();
const PageDescription& GhostPageDescription();
const PageDescription& BrightPageDescription();
const PageDescription& PredatorPageDescription();

}  // namespace krx::win
