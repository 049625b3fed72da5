// The build driver: one build from a filled option record to its output (a
// program image, native glue source or a static library), with the stages
// in their fixed order and the driver's own progress messages.
#pragma once

#include "compileoptions.h"
#include "nystream.h"

class CompileContext;

// The registry of the built-in classes lives in a library above the
// driver's, so the program hands it over at start-up (brask:
// declareBuiltinClasses).  Without one a build declares only the core types.
using BuiltinRegistry = void (*)(CompileContext* context);
void setBuiltinRegistry(BuiltinRegistry registry);

// A process that ends as soon as its build's output is written (brask's
// "-c" and "-ce") need not take the program apart: with this set, the build
// keeps its objects and syntax nodes instead of releasing them one by one,
// and program objects are not listed in the live-object set, which nothing
// will sweep.  The process then ends with endProcess.  The language service
// and the tests never set it, so their builds still release everything.
void setEndProcessAfterBuild(bool on);
bool endProcessAfterBuild();
// Flushes the standard streams and ends the process with the status, without
// running destructors or exit handlers.
[[noreturn]] void endProcess(int status);

// Runs one build into the stream (an in-memory one, or the file of "-c");
// true when the image was written there (with nativeGlue: when every glue
// file was written into the directory outputPath).  Nothing is written to
// the stream unless the whole image is.
bool buildProgram(nystl::nyistream& output, CompileOptions& options);

// Reads the version description when one was named (false at once when that
// fails: nothing is built), runs buildProgram, then releases every object and
// syntax node of the build whatever its outcome.
bool compileToStream(nystl::nyistream& output, CompileOptions& options);

// "-c" / "-gs": compiles and writes the image to outputPath ("已生成:" and the
// path), or with nativeGlue the glue files into that directory.  True when
// the build succeeded and its output was written.  The image goes to its
// file as it is made, never whole in memory; a build that fails does not
// touch the file.
bool writeProgramFile(CompileOptions& options);

// "-brl": builds the static library and writes it to outputPath.
bool writeLibraryFile(CompileOptions& options);

// Parses the JSON file named by versionPath into versionInfo; false, after a
// warning naming the path, when it cannot be read or is not valid JSON.
bool readVersionFile(CompileOptions& options);

// Writes the whole stream to path, truncating an existing file, and prints
// "已生成:" and the path; "can't open outputFile %s\n" when it cannot be
// created.  False when nothing (or not everything) was written.
bool writeStreamToFile(const nystl::nyByteStream& stream, const nystl::nystring& path);
