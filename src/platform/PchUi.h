#pragma once
#include "platform/Pch.h"
#include <QtWidgets>
