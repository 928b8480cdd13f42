// Shared set-up of the configuration tests: a home directory of its own, the
// configuration module, and logging with every level echoed on standard
// output, so that a test can read the lines it caused.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "dynconf3.h"
#include "log.h"
#include "testutil.h"
#include "zuvdir.h"

class ConfTest : public ::testing::Test {
public:
    std::filesystem::path home;
    std::string home_str;

    void SetUp() override
    {
        char tmpl[] = "/tmp/conftestXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home = tmpl;
        home_str = home.string();
        zuvdir = home_str.data();
        unsetenv("ZUVLOGDIR");
        logserver_alloc();
        thread_loglevel = LOG_LEVEL_DEBUG2;
        logstdout = 1;
        zuv_envp = nullptr;
        dynconf3_init();
    }

    void TearDown() override
    {
        dynconf3_destroy();
        zuv_envp = nullptr;
        logstdout = 0;
        thread_loglevel = LOG_LEVEL_INFO;
        logserver_free();
        zuvdir = nullptr;
        std::filesystem::remove_all(home);
    }

    // A file below the home directory, folders made as needed.
    void put(const std::string &rel, const std::string &text)
    {
        std::filesystem::path p = home / rel;
        std::filesystem::create_directories(p.parent_path());
        write_file(p, text);
    }

    // What f printed on standard output (the echoed log lines).
    template <typename F>
    static std::string logged(F f)
    {
        testing::internal::CaptureStdout();
        f();
        return testing::internal::GetCapturedStdout();
    }

    // The first value of a keyword in a section (NULL: the general values).
    static const conf_value_t *first(const dynconf3_t *conf, const conf_section_t *section, int name)
    {
        return dc3_first_value(section != nullptr ? &section->values : &conf->values, name);
    }

    static int count(const dynconf3_t *conf, const conf_section_t *section, int name)
    {
        const pbuf_t *values = section != nullptr ? &section->values : &conf->values;
        return pbuf_size(static_cast<const pbuf_t *>(pbuf_getat(values, name)));
    }

    static std::string text(const conf_value_t *v)
    {
        return v != nullptr ? std::string(vbuf_notnull(&v->string_value), vbuf_length(&v->string_value)) : "<none>";
    }

    // Reads lines into a configuration as a file would.
    static int read_lines(dynconf3_t *conf, const std::vector<std::string> &lines)
    {
        for (const std::string &l : lines) {
            Buf line;
            vbuf_append2(&line.v, l.data(), static_cast<int>(l.size()));
            if (int rc = dc3_read_line(conf, &line.v); rc != 0)
                return rc;
        }
        return 0;
    }
};
