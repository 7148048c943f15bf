// The tests here need the PostgreSQL server binaries; without them they skip.
#pragma once

#include <gtest/gtest.h>

#include "testlib/pg_server.hpp"

#define SKIP_WITHOUT_POSTGRES()                                                       \
    do {                                                                              \
        if (!::korvane::test::pgServer::available()) GTEST_SKIP() << "no PostgreSQL"; \
    } while (0)
