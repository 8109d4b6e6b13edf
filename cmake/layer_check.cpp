// The program each layer check links: nothing of its own, so what the room
// linked whole beside it calls must come from the rooms below it
// (cmake/layers.cmake).
int main() { return 0; }
