#pragma once
#include "platform/PchUi.h"
#include <gmock/gmock.h>
#include <gtest/gtest.h>
