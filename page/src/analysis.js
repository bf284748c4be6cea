// Placeholder until its section lands.
