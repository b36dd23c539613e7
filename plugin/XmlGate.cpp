#include "XmlGate.h"

#include <cstring>
#include <string_view>

namespace kelpwire::xml
{
namespace
{
// The text as bytes with a read position. Every character that shapes the
// structure is ASCII, and UTF-8 never uses ASCII bytes inside a multi-byte
// character, so the bytes can be read one by one.
class Reader
{
public:
    explicit Reader (std::string_view t) : text (t) {}

    bool atEnd() const noexcept { return pos >= text.size(); }
    char peek (std::size_t ahead = 0) const noexcept
    {
        return pos + ahead < text.size() ? text[pos + ahead] : '\0';
    }
    bool startsWith (std::string_view s) const noexcept { return text.substr (pos, s.size()) == s; }
    bool startsWithIgnoringCase (std::string_view s) const noexcept
    {
        const auto here = text.substr (pos, s.size());
        if (here.size() != s.size())
            return false;
        const auto lower = [] (char c) { return c >= 'A' && c <= 'Z' ? static_cast<char> (c - 'A' + 'a') : c; };
        for (std::size_t i = 0; i < s.size(); ++i)
            if (lower (here[i]) != lower (s[i]))
                return false;
        return true;
    }
    void advance (std::size_t n = 1) noexcept { pos += n; }

    // Moves past the next `s`; false (at the end) when there is none.
    bool skipPast (std::string_view s) noexcept
    {
        const auto found = text.find (s, pos);
        pos = found == std::string_view::npos ? text.size() : found + s.size();
        return found != std::string_view::npos;
    }

    void skipSpaces() noexcept
    {
        while (! atEnd() && isSpace (peek()))
            advance();
    }

    // An element or attribute name: the parser's name characters, ASCII only.
    bool readName() noexcept
    {
        const auto start = pos;
        while (! atEnd() && isNameChar (peek()))
            advance();
        return pos > start;
    }

    // An entity at '&': the five named ones (the parser ignores their case),
    // or "&#" with 1 to 12 decimal digits, or "&#x" with 1 to 8 hex digits,
    // then ';'. Anything else the parser would read in ways that can skip past
    // quotes and tags.
    bool readEntity() noexcept
    {
        advance(); // '&'
        for (const std::string_view named : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        {
            if (startsWithIgnoringCase (named))
            {
                advance (named.size());
                return true;
            }
        }
        if (peek() != '#')
            return false;
        advance();
        const bool hex = peek() == 'x' || peek() == 'X';
        if (hex)
            advance();
        int digits = 0;
        while (! atEnd() && peek() != ';')
        {
            const char c = peek();
            const bool decimal = c >= '0' && c <= '9';
            const bool ok = decimal || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
            if (! ok || ++digits > (hex ? 8 : 12))
                return false;
            advance();
        }
        if (atEnd() || digits == 0)
            return false;
        advance(); // ';'
        return true;
    }

    // Comments and processing instructions; false for one that never ends.
    enum class Misc
    {
        none,
        skipped,
        unterminated
    };
    Misc skipCommentOrInstruction() noexcept
    {
        if (startsWith ("<!--"))
        {
            advance (4);
            return skipPast ("-->") ? Misc::skipped : Misc::unterminated;
        }
        if (startsWith ("<?"))
        {
            advance (2);
            return skipPast ("?>") ? Misc::skipped : Misc::unterminated;
        }
        return Misc::none;
    }

    static bool isSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    static bool isNameChar (char c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
               || c == ':' || c == '.';
    }

private:
    std::string_view text;
    std::size_t pos = 0;
};

// Reads the rest of a start tag after '<': name, attributes, then '>' or "/>".
// Returns false for anything else; `selfClosing` tells which end it had.
// `totalAttributes` counts the attributes of the whole text so far.
bool readStartTag (Reader& in, const Limits& limits, int& totalAttributes, bool& selfClosing)
{
    if (! in.readName())
        return false;
    int attributes = 0;
    for (;;)
    {
        in.skipSpaces();
        if (in.startsWith ("/>"))
        {
            in.advance (2);
            selfClosing = true;
            return true;
        }
        if (in.peek() == '>')
        {
            in.advance();
            selfClosing = false;
            return true;
        }
        if (! in.readName() || ++attributes > limits.maxAttributesPerElement
            || ++totalAttributes > limits.maxAttributes)
            return false;
        in.skipSpaces();
        if (in.peek() != '=')
            return false;
        in.advance();
        in.skipSpaces();
        const char quote = in.peek();
        if (quote != '"' && quote != '\'')
            return false;
        in.advance();
        for (;;)
        {
            if (in.atEnd())
                return false;
            const char c = in.peek();
            if (c == quote)
            {
                in.advance();
                break;
            }
            if (c == '&')
            {
                if (! in.readEntity())
                    return false;
                continue;
            }
            in.advance();
        }
    }
}
} // namespace

bool isPlainXmlWithin (const juce::String& text, const Limits& limits)
{
    // Text that is not valid UTF-8 (a juce::String made from raw bytes can
    // hold it) makes the parser read past the end of the text.
    if (text.getNumBytesAsUTF8() > limits.maxBytes
        || ! juce::CharPointer_UTF8::isValidString (text.toRawUTF8(), static_cast<int> (text.getNumBytesAsUTF8())))
        return false;

    Reader in (std::string_view (text.toRawUTF8(), text.getNumBytesAsUTF8()));

    // Before the root: white space, the declaration, comments, instructions.
    for (;;)
    {
        in.skipSpaces();
        const auto misc = in.skipCommentOrInstruction();
        if (misc == Reader::Misc::unterminated)
            return false;
        if (misc == Reader::Misc::none)
            break;
    }

    if (in.peek() != '<' || ! Reader::isNameChar (in.peek (1)))
        return false;

    int depth = 0;
    int elements = 0;
    int attributes = 0;
    for (;;)
    {
        // At the '<' of a start tag.
        in.advance();
        if (++elements > limits.maxElements || ++depth > limits.maxDepth)
            return false;
        bool selfClosing = false;
        if (! readStartTag (in, limits, attributes, selfClosing))
            return false;
        if (selfClosing && --depth == 0)
            return true;

        // Content up to the next start tag, or the end of the root.
        for (;;)
        {
            if (in.atEnd())
                return false;
            const char c = in.peek();
            if (c == '&')
            {
                if (! in.readEntity())
                    return false;
                continue;
            }
            if (c != '<')
            {
                in.advance();
                continue;
            }
            // The framework's parser loops forever on a processing
            // instruction followed by text inside an element (it steps back
            // over the instruction to read the text, then skips it again);
            // it never writes one there, so none is let through.
            if (in.startsWith ("<?"))
                return false;
            if (const auto misc = in.skipCommentOrInstruction(); misc != Reader::Misc::none)
            {
                if (misc == Reader::Misc::unterminated)
                    return false;
                continue;
            }
            if (in.startsWith ("<![CDATA["))
            {
                in.advance (9);
                if (! in.skipPast ("]]>"))
                    return false;
                continue;
            }
            if (in.startsWith ("</"))
            {
                if (! in.skipPast (">"))
                    return false;
                if (--depth == 0)
                    return true;
                continue;
            }
            if (Reader::isNameChar (in.peek (1)))
                break; // a child element
            return false;
        }
    }
}

void removeTextElements (juce::XmlElement& element)
{
    element.deleteAllTextElements();
    for (auto* child : element.getChildIterator())
        removeTextElements (*child);
}
} // namespace kelpwire::xml
