/*
 * Passes runTags to Mp4ToolCommands::main and exits with its result.
 */
#include "mp4/Mp4ToolCommands.h"

int main(int argc, char** argv)
{
    return Mp4ToolCommands::main(argc, argv, &Mp4ToolCommands::runTags);
}
