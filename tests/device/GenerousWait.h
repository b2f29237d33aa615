#pragma once

// How long the device tests wait for a wake-up: long enough never to expire on a loaded machine,
// so that a missed one shows as a wait that ends unsignalled, not as a slow test.
constexpr int generousWaitMs = 20000;
