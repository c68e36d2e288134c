#pragma once

// Waits in a test for what work under way brings about, bounded by what the
// slowest build needs (ProcessBounds.h). Qt's QTRY_VERIFY and QTRY_COMPARE do
// not serve here: their failure goes to Qt's test log, which a Google Test run
// does not have, so the test returns early and is counted as passed.

#include "ProcessBounds.h"

#include <QTest>
#include <gtest/gtest.h>

// Fails the test and returns, as ASSERT_TRUE does, when `condition` never
// holds within the bound.
#define ASSERT_EVENTUALLY(condition)                                                                                   \
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(condition); }, workBoundMs)) << "never held: " #condition

// Fails the test and returns, as ASSERT_EQ does, showing both values, when
// `actual` never equals `expected` within the bound.
#define ASSERT_EVENTUALLY_EQ(actual, expected)                                                                         \
    do {                                                                                                               \
        (void)QTest::qWaitFor([&] { return (actual) == (expected); }, workBoundMs);                                    \
        ASSERT_EQ(actual, expected);                                                                                   \
    } while (false)
