#pragma once

#include <juce_data_structures/juce_data_structures.h>

/**
    A small, strict reader for the XML that state blocks and preset files hold:
    an optional declaration, comments, and elements with quoted attributes
    (the five standard entities and numeric character references decoded).
    Text between elements is ignored, as ValueTree::fromXml ignores it.

    It replaces the framework's parser for input from outside (host projects,
    preset files): that parser can loop forever or read past its buffer on
    some malformed documents. This one makes a single forward pass, limits
    nesting, and returns an invalid tree on anything it does not accept.
*/
namespace StateXml
{
    /** Deepest nesting accepted; real documents use two levels. */
    inline constexpr int kMaxDepth = 16;

    /** Strict UTF-8 check: well-formed sequences only (no overlong forms, surrogates or
        code points above U+10FFFF). The framework's own check accepts malformed ones. */
    bool isValidUtf8 (const char* text, size_t numBytes) noexcept;

    /** The document as a ValueTree (element names become types, attributes string
        properties), or an invalid tree if the bytes are not well-formed UTF-8 XML. */
    juce::ValueTree parse (const void* utf8, size_t numBytes);
}
