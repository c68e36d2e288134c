// Anchor of the precompiled-header object libraries; compiles to nothing.
