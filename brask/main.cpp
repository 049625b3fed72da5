/*
 * Program entry point; the exit status is whatever runBrask answers.
 */
#include "brask.h"

int main(int argc, char** argv) { return runBrask(argc, argv); }
