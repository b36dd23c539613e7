#!/usr/bin/python3
"""Writes the hosted state fuzzer's seed corpus: component chunks as the
plug-in's VST3 component stores them (the plug-in's XML-in-binary state, then
the framework client's trailer: a zero word, the private data, its size word
and the "JUCEPrivateData" marker), genuine ones and the attacks the plug-in
refuses: forged trailer sizes, private data with untrusted counts, state XML
that hides its nesting, far too many elements."""
import pathlib
import struct

OUT = pathlib.Path(__file__).resolve().parent / "corpus"
MARKER = b"JUCEPrivateData"


def xml_chunk(text: str) -> bytes:
    data = text.encode() + b"\0"
    return b"VC2!" + struct.pack("<I", len(data)) + data


def private_data(bypass: bool) -> bytes:
    # ValueTree "JUCEPrivateData" with one property Bypass = bool, no children.
    return MARKER + b"\0" + bytes([1, 1]) + b"Bypass\0" + bytes([1, 1, 2 if bypass else 3]) + bytes([0])


def with_trailer(state: bytes, private: bytes, size: int | None = None) -> bytes:
    size = len(private) if size is None else size
    return state + struct.pack("<q", 0) + private + struct.pack("<Q", size) + MARKER


STATE = xml_chunk('<PARAMS kelpWireCurrentPresetName="Lead" customIrPath="" boardMigrated="1">'
                  '<PARAM id="input" value="3.5"/><PARAM id="pedalChain" value="17185"/><PARAM id="p6On" value="1"/>'
                  '<MidiMappings><Binding parameter="input" key="8"/><Binding parameter="slot1Drive" key="4354"/>'
                  '</MidiMappings></PARAMS>')
LEGACY = xml_chunk('<PARAMS><PARAM id="pedalProfile" value="3"/><PARAM id="fx2Type" value="4"/></PARAMS>')

SEEDS = {
    "current.component": with_trailer(STATE, private_data(False)),
    "bypassed.component": with_trailer(LEGACY, private_data(True)),
    "no_trailer.component": STATE,
    # Trailer sizes that do not fit the chunk.
    "size_beyond_chunk.component": with_trailer(STATE, private_data(False), 0x7FFFFFFFFFFFFFF0),
    "size_slightly_large.component": with_trailer(STATE, private_data(False), len(STATE) + 40),
    # Private data whose counts the framework's tree reader trusts.
    "private_children.component": with_trailer(STATE, b"T\0" + bytes([0, 4, 0xFF, 0xFF, 0xFF, 0x7F])),
    "private_properties.component": with_trailer(STATE, b"T\0" + bytes([4, 0xFF, 0xFF, 0xFF, 0x7F])),
    "private_array.component": with_trailer(STATE, b"T\0" + bytes([1, 1]) + b"B\0" + bytes([1, 2, 7, 4, 0xFF, 0xFF, 0xFF, 0x7F, 0])),
    # An integer whose size word disagrees with what the reader takes (found by the fuzzer).
    "private_value_size.component": with_trailer(STATE, b"T\0" + bytes([1, 1]) + b"B\0"
                                                 + bytes([1, 2, 1, 0, 0, 0, 0, 4, 0xFF, 0xFF, 0xFF, 0x7F])),
    # State XML hiding its nesting, and far too many elements.
    "self_close_in_values.component": xml_chunk("<PARAMS>" + '<a v="/>">' * 60),
    "close_in_cdata.component": xml_chunk("<PARAMS>" + "<a><![CDATA[</a>]]>" * 60),
    "close_in_comment.component": xml_chunk("<PARAMS>" + "<a><!-- </a> -->" * 60),
    "many_params.component": xml_chunk("<PARAMS>" + '<PARAM id="input" value="1"/>' * 4100 + "</PARAMS>"),
}

OUT.mkdir(exist_ok=True)
for name, data in SEEDS.items():
    (OUT / name).write_bytes(data)
