#pragma once
// Marks the classes and functions of the public interface: only these are
// exported from libKvthQvProjectIO.so; everything else stays hidden.
#define KVTHQV_API __attribute__((visibility("default")))
