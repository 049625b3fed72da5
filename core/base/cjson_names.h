// Second names of the JSON tree's operations, as the build driver, the runtime's
// JSON classes and the debugger call them. Each name is a reference to the one
// function of nyjson.h, over the same item type; there is no second tree.
#pragma once

#include "nyjson.h"

using cJSON = JsonItem;
using cJSON_Hooks = JsonHooks;

// Counted storage and reference counts.
inline constexpr auto& cJSON_CountedMalloc = countedJsonAlloc;
inline constexpr auto& cJSON_CountedFree = countedJsonFree;
inline constexpr auto& cJSON_Ref = jsonRef;
inline constexpr auto& cJSON_Unref = jsonUnref;

// Parsing, printing and memory.
inline constexpr auto& cJSON_InitHooks = json_set_hooks;
inline constexpr auto& cJSON_Parse = json_parse;
inline constexpr auto& cJSON_GetErrorPtr = json_error_position;
inline constexpr auto& cJSON_Print = json_print;
inline constexpr auto& cJSON_PrintUnformatted = json_print_compact;
inline constexpr auto& cJSON_free = json_free;
inline constexpr auto& cJSON_Delete = json_release;

// Reading.
inline constexpr auto& cJSON_GetArraySize = json_array_size;
inline constexpr auto& cJSON_GetArrayItem = json_array_at;
inline constexpr auto& cJSON_GetObjectItem = json_member;

// Building.
inline constexpr auto& cJSON_AddItemToArray = json_append;
inline constexpr auto& cJSON_AddItemToObject = json_set_member;
inline constexpr auto& cJSON_ReplaceItemInArray = json_replace_at;
inline constexpr auto& cJSON_DeleteItemFromArray = json_remove_at;
inline constexpr auto& cJSON_DeleteItemFromObject = json_remove_member;

// Creating.
inline constexpr auto& cJSON_CreateBool = json_new_bool;
inline constexpr auto& cJSON_CreateNumber = json_new_number;
inline constexpr auto& cJSON_CreateString = json_new_string;
inline constexpr auto& cJSON_CreateArray = json_new_array;
inline constexpr auto& cJSON_CreateObject = json_new_object;
inline constexpr auto& cJSON_Duplicate = json_duplicate;
