// The options-file text as the preferences editor edits it.
//
// A file is multibyte (UTF-8) text, a list of lines. A line runs up to and
// including its line feed; its end is "\n", "\r\n", or none for the text
// after the last line feed (a carriage return alone at the very end of the
// file is that line's end too). A carriage return anywhere else is part of
// the line's text. Lines have no length limit.
//
// A line read from a file is written back exactly as read: text, then its
// own end. A line the editor builds is
//   [three blanks when indented] NAME TAB VALUE
// and ends with the end of the file's first line (a line feed when no line
// of the file has one). The user options file ends every line, so a last
// line without an end gains the file's end on write; the system options
// file has no end after its last line.
//
// A file that starts with a UTF-16 byte-order mark (FF FE or FE FF) is
// outside what the editor can write back faithfully: it neither reads nor
// writes it.
#pragma once

#include <cstddef>

namespace optfile {

inline constexpr char kLf[] = "\n";
inline constexpr char kCrLf[] = "\r\n";
inline constexpr char kCr[] = "\r";
// Before a built line of a server stanza.
inline constexpr char kIndent[] = "   ";
// Between the name and the value of a built line.
inline constexpr char kNameValueSeparator = '\t';
// The characters that end the name of an option line.
inline constexpr char kNameSeparators[] = " \t\n\r\f";
// A comment line's first non-blank character.
inline constexpr char kCommentMark = '*';
// Matches any value in DLine::matches.
inline constexpr char kAnyValue[] = "-any-";

inline constexpr char kServerNameOption[] = "SERVERNAME";
// The stanza the setup wizard creates before the user names the server.
inline constexpr char kTemporaryServerName[] = "SETUPWIZARDDEFAULTSERVERNAME";
// What DSystemFile::create writes.
inline constexpr char kCreatedSystemFile[] =
    "SERVERNAME\tSETUPWIZARDDEFAULTSERVERNAME\n\tTCPSERVERADDRESS\t127.0.0.1\n";
// The address of a stanza the writer adds.
inline constexpr char kNewStanzaAddress[] = "127.0.0.1";

// A name is looked up by at most this many bytes of it.
inline constexpr size_t kNameLookupBytes = 9728;

}  // namespace optfile
