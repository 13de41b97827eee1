var k = []; for (;;) k.push("y".repeat(1 << 20));
