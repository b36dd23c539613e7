#pragma once

// The built-in "Default" preset: the state a new instance starts from, and what
// the window's default-preset command applies. Every parameter at its default
// except a bright channel-A amplifier just past the middle of its gain travel,
// a touch of the Dariva drive in front and a little chamber reverb behind.
// It has no `uiPage` (the page in view stays) and none of the echo sync, echo
// ping-pong and shimmer switches, which the effects-mode completion adds.
namespace kelpwire
{
inline constexpr const char* kDefaultPresetXml = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<PARAMS kelpWireCurrentPresetName="Default">
  <PARAM id="ampBank" value="0.0"/>
  <PARAM id="ampProfile" value="5.004"/>
  <PARAM id="ampbypass" value="0.0"/>
  <PARAM id="bypass" value="0.0"/>
  <PARAM id="depth" value="0.5"/>
  <PARAM id="eq_high" value="0.0"/>
  <PARAM id="eq_low" value="0.0"/>
  <PARAM id="eq_mid" value="0.0"/>
  <PARAM id="fx1Feedback" value="0.3499999940395355"/>
  <PARAM id="fx1Mix" value="0.300000011920929"/>
  <PARAM id="fx1On" value="0.0"/>
  <PARAM id="fx1Time" value="0.3499999940395355"/>
  <PARAM id="fx1Tone" value="0.5"/>
  <PARAM id="fx2Blend" value="0.144"/>
  <PARAM id="fx2Decay" value="0.5"/>
  <PARAM id="fx2On" value="1.0"/>
  <PARAM id="fx2Tone" value="0.5"/>
  <PARAM id="fx2Type" value="1.0"/>
  <PARAM id="fx3On" value="0.0"/>
  <PARAM id="fx3b125" value="0.0"/>
  <PARAM id="fx3b16k" value="0.0"/>
  <PARAM id="fx3b1k" value="0.0"/>
  <PARAM id="fx3b250" value="0.0"/>
  <PARAM id="fx3b2k" value="0.0"/>
  <PARAM id="fx3b31" value="0.0"/>
  <PARAM id="fx3b4k" value="0.0"/>
  <PARAM id="fx3b500" value="0.0"/>
  <PARAM id="fx3b62" value="0.0"/>
  <PARAM id="fx3b8k" value="0.0"/>
  <PARAM id="fxChamberStereo" value="1.0"/>
  <PARAM id="fxEchoStereo" value="1.0"/>
  <PARAM id="fxStereo" value="1.0"/>
  <PARAM id="fxbypass" value="0.0"/>
  <PARAM id="gate" value="-66.60000610351562"/>
  <PARAM id="gatebypass" value="0.0"/>
  <PARAM id="input" value="0.0"/>
  <PARAM id="irChoice" value="1.0"/>
  <PARAM id="irenable" value="1.0"/>
  <PARAM id="output" value="0.0"/>
  <PARAM id="p1Drive" value="0.096"/>
  <PARAM id="p1Level" value="0.75"/>
  <PARAM id="p1Mix" value="0.6600000262260437"/>
  <PARAM id="p1Mode" value="0.0"/>
  <PARAM id="p1On" value="1.0"/>
  <PARAM id="p1Tone" value="0.5"/>
  <PARAM id="p2Dist" value="0.5"/>
  <PARAM id="p2Level" value="0.75"/>
  <PARAM id="p2Mix" value="0.6600000262260437"/>
  <PARAM id="p2Mode" value="0.0"/>
  <PARAM id="p2On" value="0.0"/>
  <PARAM id="p2Tone" value="0.5"/>
  <PARAM id="p3Burn" value="0.0"/>
  <PARAM id="p3Fuzz" value="0.5"/>
  <PARAM id="p3Mix" value="0.6600000262260437"/>
  <PARAM id="p3Mode" value="0.0"/>
  <PARAM id="p3On" value="0.0"/>
  <PARAM id="p3Tone" value="0.5"/>
  <PARAM id="p4Dist" value="0.5"/>
  <PARAM id="p4High" value="0.5"/>
  <PARAM id="p4Level" value="0.75"/>
  <PARAM id="p4Low" value="0.5"/>
  <PARAM id="p4Mix" value="0.6600000262260437"/>
  <PARAM id="p4Mode" value="0.0"/>
  <PARAM id="p4On" value="0.0"/>
  <PARAM id="p5Drive" value="0.5"/>
  <PARAM id="p5Level" value="0.75"/>
  <PARAM id="p5On" value="0.0"/>
  <PARAM id="p5Tone" value="0.5"/>
  <PARAM id="p6Bass" value="0.5"/>
  <PARAM id="p6Drive" value="0.5"/>
  <PARAM id="p6Level" value="0.75"/>
  <PARAM id="p6On" value="0.0"/>
  <PARAM id="p6Push" value="0.0"/>
  <PARAM id="p6Tone" value="0.5"/>
  <PARAM id="p7Crunch" value="0.0"/>
  <PARAM id="p7Filter" value="0.5"/>
  <PARAM id="p7Loudness" value="0.75"/>
  <PARAM id="p7Mix" value="0.6600000262260437"/>
  <PARAM id="p7On" value="0.0"/>
  <PARAM id="p7Scoop" value="1.0"/>
  <PARAM id="p7Sustain" value="0.5"/>
  <PARAM id="pedalBoard" value="1.0"/>
  <PARAM id="pedalChain" value="1.0"/>
  <PARAM id="pedalMix" value="0.2999999821186066"/>
  <PARAM id="pedalOrder" value="0.0"/>
  <PARAM id="pedalProfile" value="1.0"/>
  <PARAM id="pedalSlots" value="1.0"/>
  <PARAM id="pedalbypass" value="0.0"/>
  <PARAM id="pre" value="0.0"/>
  <PARAM id="presence" value="0.0"/>
  <PARAM id="stereo" value="0.0"/>
  <PARAM id="tame" value="0.0"/>
  <PARAM id="tight" value="0.0"/>
  <PARAM id="tone" value="0.0"/>
  <PARAM id="transpose" value="0.0"/>
  <PARAM id="transposeon" value="0.0"/>
</PARAMS>
)xml";
} // namespace kelpwire
