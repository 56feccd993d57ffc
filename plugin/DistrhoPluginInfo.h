// SPDX-License-Identifier: GPL-3.0-or-later
// What the plug-in framework needs to know at compile time: two outputs (left, right), MIDI in,
// programs, latency, and the interface in plugin/ui. The state is the parameters (the framework
// saves them) and the tuning's files and texts, which the plug-in reports itself (full state).
#pragma once

#define DISTRHO_PLUGIN_NAME "kx tarsk"
#define DISTRHO_PLUGIN_URI "urn:kx:tarsk"
#define DISTRHO_PLUGIN_CLAP_ID "kx.tarsk"

#define DISTRHO_PLUGIN_HAS_UI 1
#define DISTRHO_PLUGIN_IS_RT_SAFE 1
#define DISTRHO_PLUGIN_IS_SYNTH 1
#define DISTRHO_PLUGIN_NUM_INPUTS 0
#define DISTRHO_PLUGIN_NUM_OUTPUTS 2
#define DISTRHO_PLUGIN_WANT_LATENCY 1
#define DISTRHO_PLUGIN_WANT_MIDI_INPUT 1
#define DISTRHO_PLUGIN_WANT_PROGRAMS 1
#define DISTRHO_PLUGIN_WANT_STATE 1
#define DISTRHO_PLUGIN_WANT_FULL_STATE 1

#define DISTRHO_PLUGIN_LV2_CATEGORY "lv2:InstrumentPlugin"
#define DISTRHO_PLUGIN_VST3_CATEGORIES "Instrument|Synth|Stereo"
#define DISTRHO_PLUGIN_CLAP_FEATURES "instrument", "synthesizer", "stereo"

// The interface: NanoVG on OpenGL, resizable, with the framework's file browser for presets. It
// reads the sounding voices straight from its plug-in instance (the two are linked into one
// module in every format), so no parameter or message carries them.
#define DISTRHO_UI_USE_NANOVG 1
#define DISTRHO_UI_USER_RESIZABLE 1
#define DISTRHO_UI_FILE_BROWSER 1
#define DISTRHO_PLUGIN_WANT_DIRECT_ACCESS 1
#define DISTRHO_UI_DEFAULT_WIDTH 1260
#define DISTRHO_UI_DEFAULT_HEIGHT 914
