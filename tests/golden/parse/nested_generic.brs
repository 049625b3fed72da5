List<List<int>> table;
