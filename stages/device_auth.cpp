// Placeholder until the device authorization stage lands.
