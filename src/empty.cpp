// Keeps the engine library non-empty while no subsystem has sources.
