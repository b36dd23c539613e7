// The XML gate in front of the framework's recursive parser: what it lets
// through, what it refuses, and the nesting it counts where markup hides in
// attribute values, CDATA, comments and processing instructions.
#include "XmlGate.h"

#include <gtest/gtest.h>

namespace
{
using kelpwire::xml::isPlainXmlWithin;
using kelpwire::xml::Limits;

juce::String repeat (const juce::String& s, int times)
{
    std::string out; // appending to a juce::String would copy it every time
    for (int i = 0; i < times; ++i)
        out += s.toStdString();
    return juce::String (out);
}

// `levels` nested elements, each opened by `open` and closed by "</a>".
juce::String nested (int levels, const juce::String& open = "<a>")
{
    return repeat (open, levels) + repeat ("</a>", levels);
}

struct GateCase
{
    const char* name;
    juce::String text;
    bool accepted;
};

class Gate : public ::testing::TestWithParam<GateCase>
{
};

TEST_P (Gate, AcceptsPlainXmlAndRefusesTheRest)
{
    EXPECT_EQ (isPlainXmlWithin (GetParam().text), GetParam().accepted) << GetParam().text.substring (0, 200);
}

INSTANTIATE_TEST_SUITE_P (
    Texts, Gate,
    ::testing::Values (
        // What the framework writes, and the ways plain XML may vary.
        GateCase { "state", R"(<PARAMS kelpWireCurrentPresetName="Default"><PARAM id="input" value="0.0"/><MidiMappings><Binding parameter="gate" key="7"/></MidiMappings></PARAMS>)", true },
        GateCase { "declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PARAMS/>\n", true },
        GateCase { "comments_and_instructions", "<!-- a --><?pi x?><PARAMS><!-- </PARAMS> --><P/></PARAMS>", true },
        GateCase { "cdata_and_text", "<PARAMS>text &amp; &LT;more&gt; &#65; &#x1F600;<![CDATA[</PARAMS><a><a>]]></PARAMS>", true },
        GateCase { "entities_in_values", R"(<PARAMS name="a &quot;b&quot; &apos;c&apos; &#10;" other='x"y'/>)", true },
        GateCase { "non_ascii_text", juce::String::fromUTF8 ("<PARAMS name=\"K\xc3\xa4lte \xe2\x80\x94\">\xc3\xa9t\xc3\xa9</PARAMS>"), true },
        GateCase { "depth_32", nested (32), true },
        GateCase { "trailing_content_ignored", "<PARAMS/>junk <a>", true },
        // Nesting where markup hides inside other markup.
        GateCase { "depth_33", nested (33), false },
        GateCase { "self_close_in_values", nested (40, R"(<a v="/>" w='/>'>)"), false },
        GateCase { "close_tag_in_cdata", repeat ("<a><![CDATA[</a>]]>", 40), false },
        GateCase { "close_tag_in_comment", repeat ("<a><!-- </a> -->", 40), false },
        GateCase { "close_tag_in_instruction", repeat ("<a><?pi </a> ?>", 40), false },
        GateCase { "angle_in_instruction", "<?pi > <PARAMS/> ?>" + nested (40), false },
        // Text the parser would read differently from a plain reading.
        GateCase { "unknown_entity", "<PARAMS>&nbsp;</PARAMS>", false },
        GateCase { "entity_swallowing_quote", R"(<PARAMS v="&#x"/>)", false },
        GateCase { "entity_swallowing_tags", "<PARAMS>&x<!--;" + nested (40) + "--></PARAMS>", false },
        GateCase { "doctype", "<!DOCTYPE x [ <!ENTITY e \"<a>\"> ]><PARAMS>&e;</PARAMS>", false },
        GateCase { "stray_character_in_tag", R"(<PARAMS & "<a><a>" ></PARAMS>)", false },
        GateCase { "comment_in_tag", "<PARAMS <!-- /> --> ></PARAMS>", false },
        GateCase { "unquoted_value", "<PARAMS v=1/>", false },
        GateCase { "space_before_name", "< PARAMS/>", false },
        GateCase { "non_ascii_name", juce::String::fromUTF8 ("<PARAMS\xc3\xa9/>"), false },
        // An instruction inside an element followed by text: the framework's
        // parser never returns (found by the state fuzzer).
        GateCase { "instruction_before_text", "<PARAMS><?pi ?>@</PARAMS>", false },
        GateCase { "instruction_inside_element", "<PARAMS><?pi </PARAMS> ?><P/></PARAMS>", false },
        GateCase { "declaration_in_value", R"(<PARAMS v="<?xml ?>)" + nested (40) + "\"/>", true },
        // Unfinished text.
        GateCase { "empty", "", false },
        GateCase { "unclosed_root", "<PARAMS><PARAM/>", false },
        GateCase { "unterminated_comment", "<PARAMS><!-- </PARAMS>", false },
        GateCase { "unterminated_cdata", "<PARAMS><![CDATA[ </PARAMS>", false },
        GateCase { "unterminated_value", "<PARAMS v=\"/>", false },
        GateCase { "text_only", "PARAMS", false }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (GateLimits, ElementAndAttributeCounts)
{
    const Limits limits { 32, 100, 4, 10, 64 };
    EXPECT_TRUE (isPlainXmlWithin ("<R>" + repeat ("<P/>", 14) + "</R>", limits));
    EXPECT_FALSE (isPlainXmlWithin ("<R>" + repeat ("<P/>", 15) + "</R>", limits)); // 67 bytes
    EXPECT_TRUE (isPlainXmlWithin (R"(<R a="1" b="2" c="3" d="4"/>)", limits));
    EXPECT_FALSE (isPlainXmlWithin (R"(<R a="1" b="2" c="3" d="4" e="5"/>)", limits));

    // Attributes are counted over the whole text as well as per element.
    const Limits tenAttributes { 32, 100, 4, 10, 1 << 20 };
    EXPECT_TRUE (isPlainXmlWithin (R"(<R a=""><P b="" c="" d="" e=""/><P f="" g="" h="" i=""/><P j=""/></R>)", tenAttributes));
    EXPECT_FALSE (isPlainXmlWithin (R"(<R a=""><P b="" c="" d="" e=""/><P f="" g="" h="" i=""/><P j="" k=""/></R>)", tenAttributes));
    EXPECT_TRUE (isPlainXmlWithin ("<R>" + repeat ("<P/>", 99) + "</R>", tenAttributes));
    EXPECT_FALSE (isPlainXmlWithin ("<R>" + repeat ("<P/>", 100) + "</R>", tenAttributes));

    // The state limits leave room for every parameter and binding several times over.
    const auto& state = kelpwire::xml::kStateLimits;
    EXPECT_GE (state.maxElements, 1000);
    EXPECT_EQ (state.maxDepth, 32);
    EXPECT_LE (static_cast<std::size_t> (state.maxAttributes), 1u << 16);
    EXPECT_LE (state.maxBytes, 1u << 22);
}
} // namespace
