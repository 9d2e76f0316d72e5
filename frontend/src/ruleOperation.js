// App lends its way of running one rule operation (call it, then re-read rules and log) to the
// parts deep inside the tiles, so that their buttons need not pass events up through every level.
export const RULE_OPERATION = Symbol('rule operation');
