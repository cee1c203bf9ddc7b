#pragma once

#include <juce_data_structures/juce_data_structures.h>

/**
    The reader for the XML that state blocks and preset files hold.

    It replaces the framework's parser for input from outside (host projects,
    preset files): that parser can loop forever or read past its buffer on
    some malformed documents. This one makes a single forward pass, limits
    nesting, and returns an invalid tree on anything it does not accept.

    What it accepts: every well-formed XML 1.0 document (UTF-8) that the
    framework's reader accepts, read into the tree ValueTree::fromXml makes of
    the framework's result, within these limits:
    - the text ends at its first zero byte, as the framework reads it (a state
      block's length may count its trailing zero);
    - the document ends with its root element: what follows it is ignored, as
      the framework ignores it (though it must still be valid UTF-8);
    - an XML declaration, comments, processing instructions, CDATA sections and
      a DOCTYPE with an external identifier, but no internal subset: entity
      declarations live there, and the framework's expansion of them can loop
      forever; so only the five predefined entities and character references
      are read, a character reference of at most kMaxHexDigits or
      kMaxDecimalDigits digits (the framework misreads longer ones);
    - names of elements and attributes as the framework's reader reads them
      (letters, digits and "_-:.", letters and digits beyond ASCII as the C
      library's iswalnum says) that are also XML names; names of processing
      instructions and the DOCTYPE in ASCII (the editions of XML differ on
      the rest);
    - nesting at most kMaxDepth below the root;
    - text between elements is checked and ignored (ValueTree has no text);
      attribute values are kept as written, without the whitespace
      normalisation a validating parser applies, as the framework keeps them;
      an attribute "base64:name" whose value holds a '.' becomes the binary
      property "name", as ValueTree::fromXml makes it (refused when that name
      is also another attribute's, or when the size it states is not one its
      data can fill: see hasSafeBase64Size).
    Everything that is not well formed is refused, including much the
    framework's reader lets through (mismatched end tags, unquoted or repeated
    attributes, "--" inside comments, undefined entities, control characters).
*/
namespace StateXml
{
    /** Deepest nesting accepted below the root; real documents use one level. */
    inline constexpr int kMaxDepth = 16;

    /** Longest character references read: the framework reads at most these many digits. */
    inline constexpr int kMaxHexDigits = 8;
    inline constexpr int kMaxDecimalDigits = 12;

    /** True when a "base64:" attribute's value (one holding a '.') states a size of at
        most nine digits that its data can fill. The framework's decoder allocates
        whatever size the digits before the '.' say (a longer run overflows its int), so a
        document with any other such value is refused before it is decoded. */
    bool hasSafeBase64Size (const juce::String& value);

    /** Strict UTF-8 check: well-formed sequences only (no overlong forms, surrogates or
        code points above U+10FFFF). The framework's own check accepts malformed ones. */
    bool isValidUtf8 (const char* text, size_t numBytes) noexcept;

    /** The document as a ValueTree (element names become types, attributes string
        properties), or an invalid tree if the bytes are not one the reader accepts. */
    juce::ValueTree parse (const void* utf8, size_t numBytes);
}
