/*
 * Hands the command line to kelmo_main, whose result becomes the exit status.
 */
#include "shell.h"

int main(int argc, char** argv) { return kelmo_main(argc, argv); }
