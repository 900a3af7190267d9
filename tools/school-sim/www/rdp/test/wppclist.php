<?php

// The test set: same scripts, switches read from the state folder's test/ subfolder.

declare(strict_types=1);

require __DIR__ . '/../../../php/school.php';
school_list('test');
