#pragma once

// A lower header that includes an upper one: the layers check must refuse it.

#include "chat/high.h"
