/*
 * Checks that JSON containers keep items alive after the objects that built them are gone, and
 * that adding an empty holder changes neither an object nor an array; results are compared as
 * compact text.
 */
#include <gtest/gtest.h>

#include <string>

#include "qvjson.h"

namespace {

// The text is copied before json_free releases it; a null result reads as "".
std::string compact(const JsonItem* item) {
    char* text = json_print_compact(item);
    std::string out = text ? text : "";
    json_free(text);
    return out;
}

TEST(JsonHolders, ContainerKeepsItemsAfterTheHoldersGo) {
    qvjsonArray* list = new qvjsonArray();
    qvjson doc;
    {
        qvjson entry;
        entry.addString("name", "bool add(int index)");
        entry.addNumber("type", 23);
        list->add(entry);
    }  // the array still refers to the entry
    doc.add("method", *list);
    delete list;  // the document still refers to the array
    EXPECT_EQ(compact(doc.item), "{\"method\":[{\"name\":\"bool add(int index)\",\"type\":23}]}");
}

TEST(JsonHolders, NothingHeldNothingAdded) {
    qvjsonNode empty;
    qvjson doc;
    doc.add("x", empty);
    qvjsonArray array;
    array.add(empty);
    EXPECT_EQ(compact(doc.item), "{}");
    EXPECT_EQ(compact(array.item), "[]");
}

}  // namespace
