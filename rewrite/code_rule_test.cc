#include "rewrite/code_rule.h"
