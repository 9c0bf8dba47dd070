// The server's trace-event file: the sink of the trace-event recording.
//
// The server owns the file; nothing in the program opens it, so it normally stays null and
// records are dropped. Tests point it at a memory stream. The server application forwards its
// own `writeTraceEventRecord` to this unit.
//
// Threads: any thread may test the pointer and write records; writes and the close hold the
// file's own mutex.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <string_view>

namespace TraceFile
{

/// The open trace-event file, or null when none is open (the normal case).
extern std::atomic<std::FILE*> traceEventFile;

/// Whether a trace-event file is open.
inline bool isOpen()
{
    return traceEventFile.load(std::memory_order_acquire) != nullptr;
}

/// Appends the bytes to the trace-event file with one fwrite, under the file's mutex. Callers
/// test `isOpen` first; a file closed in between is noticed under the mutex and the record
/// dropped.
void writeTraceEventRecord(const char* data, std::size_t length);
void writeTraceEventRecord(std::string_view record);

/// Installs `file` as the trace-event file (null: none) and returns the previous one, under the
/// file's mutex. The caller keeps ownership of both.
std::FILE* setTraceEventFile(std::FILE* file);

/// The server's close at shutdown: when a file is open, steps back over the last two characters
/// when the file is longer than two bytes (the comma and line feed of the last record), writes
/// "\n]\n", closes the file and clears the pointer.
void closeTraceEventFile();

} // namespace TraceFile
