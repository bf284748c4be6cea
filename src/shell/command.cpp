#include "shell/command.hpp"
