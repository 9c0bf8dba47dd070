// Decides whether the local file a document's hyperlink points to may be opened, and which path
// to open. Links that would start a program are refused: executables, scripts and installers,
// also behind shortcuts (symbolic links here), trailing dots or blanks, or an executable file
// with a harmless name.
//
// The shell's file queries go through `ShellQuery` (platform/shellquery/): the host's back end
// by default, a fake in tests.
//
// Threads: no shared state; any thread. "PATHEXT" is read afresh for every decision.
#pragma once

#include "platform/shellquery/ShellQuery.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace HyperlinkPolicy
{

/// The built-in executable extensions, each with its dot and followed by ";".
inline constexpr std::u16string_view defaultExecutableExtensions =
    u".ADE;.ADP;.APK;.APPLICATION;.APPX;.APPXBUNDLE;.BAT;.CAB;.CHM;.CLASS;.CMD;.COM;.CPL;.DLL;"
    u".DMG;.EX;.EX_;.EXE;.GADGET;.HTA;.INF;.INS;.IPA;.ISO;.ISP;.JAR;.JS;.JSE;.LIB;.LNK;.MDE;"
    u".MSC;.MSH;.MSH1;.MSH2;.MSHXML;.MSH1XML;.MSH2XML;.MSI;.MSIX;.MSIXBUNDLE;.MSP;.MST;.NSH;.PIF;"
    u".PS1;.PS1XML;.PS2;.PS2XML;.PSC1;.PSC2;.PY;.REG;.SCF;.SCR;.SCT;.SHB;.SYS;.VB;.VBE;.VBS;.VXD;"
    u".WS;.WSC;.WSF;.WSH;";

/// What this host runs or installs on opening, which the built-in list doesn't know.
inline constexpr std::u16string_view hostExecutableExtensions =
    u".sh;.desktop;.run;.AppImage;.deb;.rpm;.pl;.py;.jar;";

/// Paths of this many UTF-16 code units or more are refused unexamined.
inline constexpr std::size_t MaxPathLength = 32767;

/// The longest chain of shortcuts that is followed.
inline constexpr int MaxShortcutHops = 30;

/// The path to open for a link to local file `path`, or nothing when the link is refused (a
/// warning "link: not opened: <path>" is logged with the path as given). Never throws.
std::optional<std::u16string> evaluate(const std::u16string& path);

/// The same decision with the given shell queries.
std::optional<std::u16string> evaluate(const std::u16string& path, const ShellQuery& query);

/// The host's shell queries, used by `evaluate(path)`.
const ShellQuery& hostShellQuery();

} // namespace HyperlinkPolicy
