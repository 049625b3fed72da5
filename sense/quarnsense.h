/* quarnsense: the language service of quarn, loaded by development
 * environments.  A host opens a project for a root directory, registers its
 * source files, library directories and libraries, feeds the text of unsaved
 * buffers, runs a full analysis and reads the answers of its queries one item
 * and one field at a time.
 *
 * Every text passed in is NUL-terminated and stays the host's; the library
 * copies what it keeps.  A text returned lives in a buffer of the project
 * until the next call that fills the same buffer, or until the project is
 * destroyed.  Lines are zero-based.  A call on a null handle does nothing (0,
 * or null for a text); so does a null text where a text is required.  A call
 * on a project that another thread is using returns at once without effect.
 */
#ifndef QUARNSENSE_H
#define QUARNSENSE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The project behind a handle; the host never looks inside. */
typedef struct IntelliSenseProject IntelliSenseProject;

/* Fields of a result item and of a function item's parameter. */
enum {
    QUARNSENSE_FIELD_NAME = 0,
    QUARNSENSE_FIELD_KIND = 1,   /* 18 variable, 23 function, 31 class, ... */
    QUARNSENSE_FIELD_TYPE = 2,
    QUARNSENSE_FIELD_FLAGS = 3,  /* "C" final or constant, "S" static */
    QUARNSENSE_FIELD_FILE = 5,
    QUARNSENSE_FIELD_LINE = 6,
    QUARNSENSE_FIELD_COLUMN = 7
};

IntelliSenseProject* createKProject(const char* projectPath);
void destroyKProject(IntelliSenseProject* project);

int addFile(IntelliSenseProject* project, const char* path);
int addIncPath(IntelliSenseProject* project, const char* dir);
int addLibPath(IntelliSenseProject* project, const char* dir);
int addLib(IntelliSenseProject* project, const char* name);
/* text null: the file is read from disk again. */
int updateFile(IntelliSenseProject* project, const char* path, const char* text);
/* newPath null: the file is removed. */
int updateSource(IntelliSenseProject* project, const char* oldPath, const char* newPath);

/* 1 when the analysis was adopted as the project's model. */
int genIntelliSense(IntelliSenseProject* project);
/* Drops the project's model; files and lists stay. */
void test(IntelliSenseProject* project);
int getMemoryInfo(void);

int IntelliSense(IntelliSenseProject* project, const char* path, const char* text, int64_t cursor);
int IntelliSenseL(IntelliSenseProject* project, const char* path, int line);
int KISQueryObject(IntelliSenseProject* project, const char* path, int line, const char* name);
int KISQueryObjectM(IntelliSenseProject* project, const char* path, int line);

int getKIntelliSenseCount(IntelliSenseProject* project);
const char* getIntelliSenseItemInfo(IntelliSenseProject* project, int index, int field);
int getIntelliSenseFunctionParamCount(IntelliSenseProject* project, int index);
const char* getIntelliSenseFunctionParamInfo(IntelliSenseProject* project, int index, int param, int field);
/* The model of the last analysis as indented JSON text. */
const char* KgetStructMap(IntelliSenseProject* project);

#ifdef __cplusplus
}
#endif

#endif
