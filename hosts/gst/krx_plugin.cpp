// One GStreamer element per effect (krxbright ... krxwave): a video filter on BGR
// frames around the same kernel the Windows filter runs. GStreamer frames are
// top-down, the kernels' bottom-up, so each frame is turned over on the way in and
// back on the way out; the bytes of the picture are then those of the module.
#include <gst/gst.h>
#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hosts/common/hosted_effect.h"

using krx::FrameGeometry;
using krx::SettingKind;
using krx::EffectKernel;
using krx::EffectType;

GST_DEBUG_CATEGORY_STATIC(krx_debug);
#define GST_CAT_DEFAULT krx_debug

namespace {

// Instance state beyond the GObject part lives in a C++ object of its own.
struct FilterState {
    std::unique_ptr<EffectKernel> effect;
    // Values set through properties that their setters refused, applied again once
    // a connection fixes the frame-size limits (a displacement above 640 is only
    // valid on a wider frame). Only those: setting an accepted value again would
    // not be what the filter does, since some setters fit a value to the others
    // (an edge of Motion Scan's area to the opposite one).
    std::vector<int32_t> requested;
    std::vector<bool> pending;
    FrameGeometry geometry;
    bool streaming = false;
    std::vector<uint8_t> stagingIn, stagingOut;  // bottom-up frames for the kernel
};

struct KrxFilter {
    GstVideoFilter parent;
    FilterState* state;
};

struct KrxFilterClass {
    GstVideoFilterClass parent;
    const EffectType* type;
};

GType krx_filter_get_type();
#define KRX_FILTER(obj) (reinterpret_cast<KrxFilter*>(obj))
#define KRX_FILTER_GET_CLASS(obj) (reinterpret_cast<KrxFilterClass*>(G_OBJECT_GET_CLASS(obj)))

const EffectType& typeOf(gpointer object) { return *KRX_FILTER_GET_CLASS(object)->type; }

G_DEFINE_ABSTRACT_TYPE(KrxFilter, krx_filter, GST_TYPE_VIDEO_FILTER)

void krx_filter_init(KrxFilter* self) { self->state = nullptr; }

// Runs after the base's init with the effect's own class (during the base's init
// the instance still shows the base class).
void krx_effect_instance_init(GTypeInstance* instance, gpointer klass) {
    const EffectType& type = *static_cast<KrxFilterClass*>(klass)->type;
    KrxFilter* self = KRX_FILTER(instance);
    self->state = new FilterState;
    self->state->effect = type.create();
    self->state->requested.resize(type.parameters.size());
    self->state->pending.resize(type.parameters.size());
}

void krx_filter_finalize(GObject* object) {
    delete KRX_FILTER(object)->state;
    G_OBJECT_CLASS(krx_filter_parent_class)->finalize(object);
}

void krx_filter_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    const EffectType& type = typeOf(object);
    if (id == 0 || id > type.parameters.size()) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        return;
    }
    const size_t i = id - 1;
    const int32_t v = type.parameters[i].kind == SettingKind::OnOff ? (g_value_get_boolean(value) ? krx::hosts::kOn : 0)
                                                                   : g_value_get_int(value);
    FilterState& s = *KRX_FILTER(object)->state;
    GST_OBJECT_LOCK(object);
    s.requested[i] = v;
    // Parameters are atomics the kernel reads once per frame: a change reaches a
    // running stream at the next frame, as with the Windows filter.
    s.pending[i] = s.effect->settings().set(i, v) != krx::SetResult::Ok;
    if (s.pending[i])
        GST_DEBUG_OBJECT(object, "%s=%d not taken before the frame size is known", type.parameters[i].property, v);
    GST_OBJECT_UNLOCK(object);
}

void krx_filter_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    const EffectType& type = typeOf(object);
    if (id == 0 || id > type.parameters.size()) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        return;
    }
    const int32_t v = KRX_FILTER(object)->state->effect->settings().held(id - 1);
    if (type.parameters[id - 1].kind == SettingKind::OnOff)
        g_value_set_boolean(value, v != 0);
    else
        g_value_set_int(value, v);
}

gboolean krx_filter_set_info(GstVideoFilter* filter, GstCaps*, GstVideoInfo* in, GstCaps*, GstVideoInfo* out) {
    const EffectType& type = typeOf(filter);
    FilterState& s = *KRX_FILTER(filter)->state;
    const int width = GST_VIDEO_INFO_WIDTH(in), height = GST_VIDEO_INFO_HEIGHT(in);
    if (GST_VIDEO_INFO_FORMAT(in) != GST_VIDEO_FORMAT_BGR || GST_VIDEO_INFO_FORMAT(out) != GST_VIDEO_FORMAT_BGR ||
        GST_VIDEO_INFO_WIDTH(out) != width || GST_VIDEO_INFO_HEIGHT(out) != height || !type.accepts(width, height)) {
        GST_WARNING_OBJECT(filter, "cannot process %dx%d frames", width, height);
        return FALSE;
    }
    // New caps are a new connection and a new stream for the kernel.
    if (s.streaming) s.effect->effect().stopStreaming();
    s.streaming = false;
    s.geometry = FrameGeometry{width, height};
    s.effect->connect(s.geometry.width, s.geometry.height, krx::hosts::kBottomUp);
    GST_OBJECT_LOCK(filter);
    for (size_t i = 0; i < type.parameters.size(); ++i) {
        if (!s.pending[i]) continue;
        s.pending[i] = s.effect->settings().set(i, s.requested[i]) != krx::SetResult::Ok;
        if (s.pending[i])
            GST_ELEMENT_WARNING(filter, LIBRARY, SETTINGS, (nullptr),
                                ("%s=%d is refused for %dx%d frames", type.parameters[i].property, s.requested[i], width,
                                 height));
    }
    GST_OBJECT_UNLOCK(filter);
    try {
        s.stagingIn.assign(s.geometry.frameBytes(), 0);
        s.stagingOut.assign(s.geometry.frameBytes(), 0);
    } catch (const std::bad_alloc&) {
        return FALSE;
    }
    if (!s.effect->effect().startStreaming(s.geometry)) return FALSE;
    s.streaming = true;
    return TRUE;
}

gboolean krx_filter_stop(GstBaseTransform* transform) {
    FilterState& s = *KRX_FILTER(transform)->state;
    if (s.streaming) s.effect->effect().stopStreaming();
    s.streaming = false;
    s.stagingIn = {};
    s.stagingOut = {};
    return TRUE;
}

GstFlowReturn krx_filter_transform_frame(GstVideoFilter* filter, GstVideoFrame* in, GstVideoFrame* out) {
    FilterState& s = *KRX_FILTER(filter)->state;
    if (!s.streaming) return GST_FLOW_NOT_NEGOTIATED;
    const FrameGeometry& g = s.geometry;
    const size_t rowBytes = size_t(g.width) * 3, stride = size_t(g.stride());
    const uint8_t* src = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(in, 0));
    uint8_t* dst = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(out, 0));
    const int inStride = GST_VIDEO_FRAME_PLANE_STRIDE(in, 0), outStride = GST_VIDEO_FRAME_PLANE_STRIDE(out, 0);
    for (int y = 0; y < g.height; ++y)
        std::memcpy(&s.stagingIn[size_t(g.height - 1 - y) * stride], src + ptrdiff_t(y) * inStride, rowBytes);
    s.effect->effect().processFrame(s.stagingIn.data(), s.stagingOut.data());
    for (int y = 0; y < g.height; ++y)
        std::memcpy(dst + ptrdiff_t(y) * outStride, &s.stagingOut[size_t(g.height - 1 - y) * stride], rowBytes);
    return GST_FLOW_OK;
}

void krx_filter_class_init(KrxFilterClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = krx_filter_finalize;
    GST_BASE_TRANSFORM_CLASS(klass)->stop = krx_filter_stop;
    // The base's caps transform is the identity: the output is the input's size and
    // format, which is what the kernels write.
    GST_VIDEO_FILTER_CLASS(klass)->set_info = krx_filter_set_info;
    GST_VIDEO_FILTER_CLASS(klass)->transform_frame = krx_filter_transform_frame;
}

// Each effect's class: its pads, its metadata and a property per descriptor row.
void krx_effect_class_init(gpointer klassPointer, gpointer data) {
    auto* klass = static_cast<KrxFilterClass*>(klassPointer);
    const auto* type = static_cast<const EffectType*>(data);
    klass->type = type;

    const std::string caps = "video/x-raw, format=(string)BGR, width=(int)[" + std::to_string(type->minimumSide) +
                             ", " + std::to_string(FrameGeometry::kMaxSide) + "], height=(int)[" +
                             std::to_string(type->minimumSide) + ", " + std::to_string(FrameGeometry::kMaxSide) +
                             "], framerate=(fraction)[0/1, 2147483647/1]";
    GstElementClass* element = GST_ELEMENT_CLASS(klass);
    for (GstPadDirection direction : {GST_PAD_SINK, GST_PAD_SRC}) {
        GstCaps* padCaps = gst_caps_from_string(caps.c_str());
        gst_element_class_add_pad_template(
            element, gst_pad_template_new(direction == GST_PAD_SINK ? "sink" : "src", direction, GST_PAD_ALWAYS, padCaps));
        gst_caps_unref(padCaps);
    }
    const std::string description = std::string("The ") + type->name + " effect of the KRXMtnFX pack on BGR video";
    gst_element_class_set_metadata(element, type->filterName.c_str(), "Filter/Effect/Video", description.c_str(),
                                   "KRXMtnFX");

    // GObject does not inherit the property accessors: every class that installs
    // properties names its own.
    GObjectClass* object = G_OBJECT_CLASS(klass);
    object->set_property = krx_filter_set_property;
    object->get_property = krx_filter_get_property;
    const auto flags = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING);
    for (size_t i = 0; i < type->parameters.size(); ++i) {
        const auto& p = type->parameters[i];
        const char* name = g_intern_string(krx::hosts::dashedName(p.property).c_str());
        GParamSpec* param = p.kind == SettingKind::OnOff
                               ? g_param_spec_boolean(name, p.property, p.meaning, p.absent != 0, flags)
                               : g_param_spec_int(name, p.property, p.meaning, p.min, p.max, p.absent, flags);
        g_object_class_install_property(object, guint(i + 1), param);
    }
}

gboolean plugin_init(GstPlugin* plugin) {
    GST_DEBUG_CATEGORY_INIT(krx_debug, "krx", 0, "KRXMtnFX effects");
    for (const EffectType& type : krx::effectCatalog()) {
        GTypeInfo info{};
        info.class_size = sizeof(KrxFilterClass);
        info.class_init = krx_effect_class_init;
        info.class_data = &type;
        info.instance_size = sizeof(KrxFilter);
        info.instance_init = krx_effect_instance_init;
        const std::string typeName = std::string("GstKrx") + type.shortName;
        const std::string elementName = std::string("krx") + type.shortName;
        GType gtype = g_type_from_name(typeName.c_str());
        if (!gtype) gtype = g_type_register_static(krx_filter_get_type(), typeName.c_str(), &info, GTypeFlags(0));
        if (!gst_element_register(plugin, elementName.c_str(), GST_RANK_NONE, gtype)) return FALSE;
    }
    return TRUE;
}

}  // namespace

#define PACKAGE "krxmtnfx"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, krx, "KRXMtnFX motion video effects", plugin_init, "1.0",
                  "Proprietary", "KRXMtnFX", "KRXMtnFX")
