// placeholder so the sim library exists until the simulator lands
namespace zev5sim { int Placeholder() { return 0; } }
