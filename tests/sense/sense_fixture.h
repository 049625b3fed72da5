// A temporary project directory for language-service tests, and the projects
// opened on it, destroyed with it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quarnsense.h"

namespace sensetest {

// Each test gets a new directory, which write() fills and open() opens as a project. The projects
// list holds what TearDown must still destroy. A test ends a project early through close().
class ProjectDirectory : public ::testing::Test {
protected:
    std::string dir;
    std::vector<IntelliSenseProject*> projects;

    void SetUp() override {
        // mkdtemp replaces the X's in place, so this must be a writable array.
        char tmpl[] = "/tmp/quarn-sense-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        for (IntelliSenseProject* p : projects) destroyKProject(p);
        std::filesystem::remove_all(dir);
    }

    std::string path(const std::string& name) const { return dir + "/" + name; }
    std::string write(const std::string& name, const std::string& text) {
        const std::string file = path(name);
        // The temporary stream closes as this statement ends, before the path is returned.
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }
    IntelliSenseProject* open() {
        IntelliSenseProject* p = createKProject(dir.c_str());
        projects.push_back(p);
        return p;
    }
    void close(IntelliSenseProject* p) {
        destroyKProject(p);
        // Left in the list, p would be destroyed again by TearDown.
        std::erase(projects, p);
    }
};

}  // namespace sensetest
