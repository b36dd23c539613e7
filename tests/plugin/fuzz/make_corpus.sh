#!/bin/sh
# Writes the state fuzzer's seed corpus: older states and presets in the
# framework's XML-in-binary chunk form (magic, length, UTF-8 text, zero byte).
set -eu
out=$(cd "$(dirname "$0")" && pwd)/corpus
mkdir -p "$out"
chunk() { # name xml
    len=$(( $(printf '%s' "$2" | wc -c) + 1 ))
    { printf 'VC2!'; printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $((len & 255)) $((len >> 8 & 255)) $((len >> 16 & 255)) $((len >> 24 & 255)))"; printf '%s\0' "$2"; } > "$out/$1"
}
chunk current.state '<PARAMS kelpWireCurrentPresetName="Lead" customIrPath="" boardMigrated="1"><PARAM id="input" value="3.5"/><PARAM id="pedalChain" value="17185"/><PARAM id="p6On" value="1"/><MidiMappings><Binding parameter="input" key="8"/><Binding parameter="slot1Drive" key="4354"/></MidiMappings></PARAMS>'
chunk single_pedal.state '<PARAMS><PARAM id="pedalProfile" value="3"/><PARAM id="pedalMix" value="0.4"/><PARAM id="tone" value="-0.5"/></PARAMS>'
chunk board_code.state '<PARAMS><PARAM id="p1On" value="1"/><PARAM id="pedalBoard" value="2400"/></PARAMS>'
chunk slots_code.state '<PARAMS><PARAM id="p1On" value="1"/><PARAM id="pedalSlots" value="57"/></PARAMS>'
chunk order_index.state '<PARAMS><PARAM id="p2On" value="1"/><PARAM id="p4On" value="1"/><PARAM id="pedalOrder" value="0"/></PARAMS>'
chunk fifth_chamber.state '<PARAMS><PARAM id="p1On" value="0"/><PARAM id="fx2Type" value="4"/></PARAMS>'
chunk bad_values.state '<PARAMS><PARAM id="input" value="nan"/><PARAM id="gate" value="1e30"/><PARAM id="eq_mid" value="3"/><PARAM id="eq_mid" value="x"/></PARAMS>'
# Nesting hidden from a plain count of '<' and "/>" (refused before parsing).
chunk self_close_in_values.state "<PARAMS>$(i=0; while [ $i -lt 60 ]; do printf '<a v="/>">'; i=$((i + 1)); done)"
chunk close_in_cdata.state "<PARAMS>$(i=0; while [ $i -lt 60 ]; do printf '<a><![CDATA[</a>]]>'; i=$((i + 1)); done)"
chunk close_in_comment.state "<PARAMS>$(i=0; while [ $i -lt 60 ]; do printf '<a><!-- </a> -->'; i=$((i + 1)); done)"
# An instruction followed by text inside an element: the framework's parser
# never returns (found by the fuzzer; refused before parsing).
chunk instruction_before_text.state '<PARAMS kelpWireMigrated="2"><PARAM id="input" value="2"/><?pi </PARAMS> ?>@</PARAMS>'
