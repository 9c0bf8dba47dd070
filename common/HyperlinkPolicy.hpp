// Decides whether the local file a document's hyperlink points to may be opened, and which path
// to open. Links that would start a program are refused: executables, scripts and installers,
// also behind shortcuts (symbolic links here), trailing dots or blanks, or an executable file
// with a harmless name.
//
// The shell's file queries go through `ShellQuery`: the host's back end, which the program
// chooses where it starts and hands over (`setShellQuery`), or a fake that tests pass in.
//
// Threads: `setShellQuery` at start-up (and in tests); decisions on any thread. "PATHEXT" is
// read afresh for every decision.
#pragma once

#include "common/ShellQuery.hpp"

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
/// warning "link: not opened: <path>" is logged with the path as given), through the shell
/// queries handed over: with none, every link is refused. Never throws.
std::optional<std::u16string> evaluate(const std::u16string& path);

/// The same decision with the given shell queries.
std::optional<std::u16string> evaluate(const std::u16string& path, const ShellQuery& query);

/// Hands over the host's shell queries that `evaluate(path)` uses; they are kept, not owned,
/// and must outlive every decision. Null takes them back.
void setShellQuery(const ShellQuery* query);

} // namespace HyperlinkPolicy
