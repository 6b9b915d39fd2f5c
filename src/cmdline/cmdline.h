// The module's main header: commands, flags, durations and completion.
#pragma once
#include "cmdline/command.h"
#include "cmdline/duration.h"
#include "cmdline/flags.h"
#include "cmdline/usage.h"
