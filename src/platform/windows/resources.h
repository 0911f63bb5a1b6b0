#pragma once
// Resource numbers shared by resources.rc and the code that loads them.
#define IDI_TANSEL_PROGRAM 1
