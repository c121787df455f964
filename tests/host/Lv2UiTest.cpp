// The LV2 bundle's editor as a host embeds it: the plug-in and its UI loaded by hand, the UI
// given the plug-in's instance and an X window to live in. A parameter that moves on the
// message thread (in the editor, or by a state the host restores there) reaches the host
// through the UI's write function as its port's new value, so that the host's ports and
// automation follow the editor; a port the host moved, read on the audio thread, does not
// come back to it.
#include "Lv2Ports.h"

#include <gtest/gtest.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace
{
const std::string bundle = MORVANE_LV2_BUNDLE;
const std::string pluginUri = MORVANE_LV2_URI;

struct UridMap
{
    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map feature { this,
                           [] (LV2_URID_Map_Handle handle, const char* uri) -> LV2_URID
                           {
                               auto& known = static_cast<UridMap*> (handle)->ids;
                               return known.emplace (uri, (LV2_URID) known.size() + 1).first->second;
                           } };
};

// A host keeps an X error handler of its own, as Xlib's default one ends the process: the
// framework's windows ask a virtual display with no window manager for what it lacks.
int xErrors = 0;
int countXError (Display*, XErrorEvent*)
{
    ++xErrors;
    return 0;
}

// One instance with its control ports at the bundle's defaults, as a host sets them, in a map
// the test may change them in, and silent stereo in and out.
class Instance
{
public:
    Instance (const LV2_Descriptor& d, const LV2_Feature* const* features)
        : descriptor (d)
        , handle (d.instantiate (&d, 48000.0, bundle.c_str(), features))
    {
        if (handle == nullptr)
            return;
        for (const auto& [symbol, value] : lv2PortDefaults (bundle))
            controls[symbol] = value;
        for (const auto& [symbol, index] : ports)
        {
            if (symbol.rfind ("audio_in_", 0) == 0)
                descriptor.connect_port (handle, index, silence.data());
            else if (symbol.rfind ("audio_out_", 0) == 0)
                descriptor.connect_port (handle, index, symbol == "audio_out_1" ? left.data() : right.data());
            else if (symbol != "in" && symbol != "out")
                descriptor.connect_port (handle, index, &controls[symbol]);
        }
        descriptor.activate (handle);
    }

    ~Instance()
    {
        if (handle != nullptr)
        {
            descriptor.deactivate (handle);
            descriptor.cleanup (handle);
        }
    }

    void run() { descriptor.run (handle, blockSize); }

    static constexpr uint32_t blockSize = 512;
    const std::map<std::string, uint32_t> ports = lv2PortsBySymbol (bundle);
    std::map<std::string, float> controls;
    const LV2_Descriptor& descriptor;
    const LV2_Handle handle;

private:
    std::vector<float> silence = std::vector<float> (blockSize), left = silence, right = silence;
};

// What the UI tells the host: each port's last value written.
struct Written
{
    std::map<uint32_t, float> values;
    std::thread::id thread;
    bool elsewhere = false;
};

void writeToHost (LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer)
{
    auto& written = *static_cast<Written*> (controller);
    written.elsewhere = written.elsewhere || std::this_thread::get_id() != written.thread;
    if (protocol == 0 && size == sizeof (float))
        std::memcpy (&written.values[port], buffer, sizeof (float));
}

// The state a plug-in stores, property by property.
struct StoredState
{
    std::map<uint32_t, std::string> values;
    std::map<uint32_t, uint32_t> types;
};
} // namespace

TEST (Lv2Ui, ParametersMovedOnTheMessageThreadReachTheHostsPortsAndTheHostsOwnMovesDoNot)
{
    auto* library = dlopen ((bundle + "/libMorvane.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (library, nullptr) << dlerror();
    const auto pluginEntry = reinterpret_cast<LV2_Descriptor_Function> (dlsym (library, "lv2_descriptor"));
    const auto uiEntry = reinterpret_cast<LV2UI_DescriptorFunction> (dlsym (library, "lv2ui_descriptor"));
    ASSERT_TRUE (pluginEntry != nullptr && uiEntry != nullptr);
    const auto& plugin = *pluginEntry (0);
    const auto& ui = *uiEntry (0);

    UridMap urids;
    const LV2_Feature mapFeature { LV2_URID__map, &urids.feature };
    const LV2_Feature* const pluginFeatures[] = { &mapFeature, nullptr };

    // A state saved with the knobs away from their defaults.
    StoredState saved;
    {
        Instance source (plugin, pluginFeatures);
        ASSERT_NE (source.handle, nullptr);
        source.controls["mix"] = 42.0f;
        source.controls["loInterval"] = 2.0f; // m3
        source.controls["hiVol"] = -7.5f;
        source.controls["engine"] = 1.0f; // Live
        source.run();
        const auto* state = static_cast<const LV2_State_Interface*> (plugin.extension_data (LV2_STATE__interface));
        ASSERT_NE (state, nullptr);
        const auto store = [] (LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type,
                               uint32_t) -> LV2_State_Status
        {
            auto& into = *static_cast<StoredState*> (h);
            into.values[key].assign (static_cast<const char*> (value), size);
            into.types[key] = type;
            return LV2_STATE_SUCCESS;
        };
        ASSERT_EQ (state->save (source.handle, store, &saved, LV2_STATE_IS_POD, pluginFeatures), LV2_STATE_SUCCESS);
    }
    ASSERT_FALSE (saved.values.empty());

    XInitThreads();
    XSetErrorHandler (countXError);
    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr) << "no X display";
    const auto window =
        XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 600, 700, 0, 0, BlackPixel (display, 0));
    XMapWindow (display, window);
    XFlush (display);
    {
        Instance target (plugin, pluginFeatures);
        ASSERT_NE (target.handle, nullptr);
        target.run();

        Written written;
        written.thread = std::this_thread::get_id();
        const LV2_Feature instanceAccess { LV2_INSTANCE_ACCESS_URI, target.handle };
        const LV2_Feature parent { LV2_UI__parent, (void*) (uintptr_t) window };
        const LV2_Feature* const uiFeatures[] = { &mapFeature, &instanceAccess, &parent, nullptr };
        LV2UI_Widget widget = nullptr;
        auto* editor =
            ui.instantiate (&ui, pluginUri.c_str(), bundle.c_str(), writeToHost, &written, &widget, uiFeatures);
        ASSERT_NE (editor, nullptr);
        EXPECT_NE (widget, nullptr);
        written.values.clear();

        // The host restores the state on this thread, the UI's: each parameter it moves
        // reaches the host as its port's value, in the parameter's own units.
        const auto* state = static_cast<const LV2_State_Interface*> (plugin.extension_data (LV2_STATE__interface));
        const auto retrieve = [] (LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type,
                                  uint32_t* flags) -> const void*
        {
            auto& from = *static_cast<StoredState*> (h);
            const auto it = from.values.find (key);
            if (it == from.values.end())
                return nullptr;
            *size = it->second.size();
            *type = from.types[key];
            *flags = LV2_STATE_IS_POD;
            return it->second.data();
        };
        ASSERT_EQ (state->restore (target.handle, retrieve, &saved, 0, pluginFeatures), LV2_STATE_SUCCESS);
        const auto& ports = target.ports;
        const std::map<std::string, float> expected {
            { "mix", 42.0f }, { "loInterval", 2.0f }, { "hiVol", -7.5f }, { "engine", 1.0f }
        };
        for (const auto& [symbol, value] : expected)
        {
            ASSERT_EQ (written.values.count (ports.at (symbol)), 1u) << symbol << " was not written to the host";
            EXPECT_FLOAT_EQ (written.values[ports.at (symbol)], value) << symbol;
        }
        EXPECT_EQ (written.values.size(), expected.size()) << "ports written that the state did not move";
        EXPECT_FALSE (written.elsewhere);

        // A port the host moves is read on the audio thread, and stays the host's own.
        written.values.clear();
        target.controls["hiVol"] = -20.0f;
        target.controls["mix"] = 60.0f;
        std::thread audio ([&] { target.run(); });
        audio.join();
        EXPECT_TRUE (written.values.empty());

        ui.cleanup (editor);
    }
    XDestroyWindow (display, window);
    XCloseDisplay (display);
    std::printf ("X errors on the way, the host ignoring them: %d\n", xErrors);
}
