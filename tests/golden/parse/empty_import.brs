import { };
