#include "headless/web/WebApp.h"
