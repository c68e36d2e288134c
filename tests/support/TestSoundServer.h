#pragma once

// A private sound server for tests that play through the real audio output:
// a PulseAudio daemon of this test process with a null output "tests" (it
// plays to nothing, in real time) and a second one, "control", on a socket in the process's own home folder.
// The process's sound clients (Qt Multimedia, GStreamer) are pointed at it,
// so a test never plays to the machine's speakers and runs the same on a
// machine without a sound device. The server stops when the application
// object ends (and with the test process, should it die).

namespace TestSoundServer {

// Starts the server once per process; true once it answers. Call it before
// anything in the process asks for the audio devices: a sound client that
// has looked for a server before does not look again. False when PulseAudio
// is not installed or does not start.
bool ensure();

// Ends the server at once, as a crash would: its clients lose their streams.
void kill();

// Kills the server when it runs and starts it again on the same socket,
// with the same outputs; true once it answers. A client then has to connect
// anew.
bool restart();

} // namespace TestSoundServer
